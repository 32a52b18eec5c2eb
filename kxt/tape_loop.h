// The tape loop: for each tape its label and comment (from /TAPENAME= and
// /TAPECOMM=, or asked for in edit fields, with the comment stored in the
// SUM file offered for editing), then the catalog update of the tape, and
// "Read another tape ?".
#ifndef KXP_KXT_TAPE_LOOP_H_
#define KXP_KXT_TAPE_LOOP_H_

#include <cstdint>

#include "catalog/text.h"
#include "kxt/settings.h"
#include "platform/clock.h"
#include "platform/filelock.h"

namespace kxp::kxt {

inline constexpr const char kLabelPrompt[] = "Place tape in drive and enter unique tape-label : ";
inline constexpr const char kCommentPrompt[] = "Summary comment for this tape : ";
inline constexpr const char kAnotherTapeQuestion[] = "Read another tape ?";
inline constexpr const char kAbortedMessage[] = "KXT aborted";
inline constexpr int kTapeLabelLength = 11;
inline constexpr int kTapeCommentLength = 40;

// The start time as a catalog timestamp: the CatalogStamp of every
// SumRecord of the run.
int32_t CatalogClock(const LocalTime& start);

struct TapeIdentity {
  Text label;    // filled with blanks to 11
  Text comment;  // filled with blanks to 40, or a stored comment as it is
};

// The label (asked for unless /TAPENAME= gave one; an empty answer ends
// the run with "KXT aborted") and the comment, the one stored for the label
// offered (StoredComment, catalog/catalog_files.h). A SUM file that cannot
// be opened or read stops the run with "Unable to open original SUM file"
// or "Unable to read original SUM file".
TapeIdentity TapeLabelAndComment(const KxtSettings& settings);

// One tape: old entries out, the volume list, each volume, the merges.
// `database_lock`, when given, is the run's lock on the database; it is
// moved to each new DTA file as it replaces the old one. False when the
// tape was not catalogued whole: it had no volumes; or an error line in a
// report, which on a tape catalogued before leaves its records as they
// were ("Volume <n> could not be read, no updates done !", "... read only
// in part, ...", the volumes after it not read), and on a tape new to the
// catalog names the volume and catalogues what was read whole ("Tape
// catalogued in part !"; nothing when no volume gave a file).
bool CatalogTape(const KxtSettings& settings, const TapeIdentity& tape, int32_t catalog_stamp,
                 filelock::DatabaseLock* database_lock = nullptr);

// Tapes until /TAPENAME='s one is done or "Read another tape ?" is
// answered N. The database has been chosen. True when every tape of the
// loop was updated.
bool TapeLoop(const KxtSettings& settings, filelock::DatabaseLock* database_lock = nullptr);

}  // namespace kxp::kxt

#endif  // KXP_KXT_TAPE_LOOP_H_
