// UPGRADE: converts a catalog database's .DTA file from record format 2.01
// to 2.10 in place. Only each record's Description changes: it becomes
// exactly 43 characters, blank-filled. The records go through "<name>.$$$"
// in the same directory, which is flushed to disk and then renamed over the
// .DTA in one step, so there is never a moment without a .DTA file. The
// database is locked for the run (platform/filelock.h): a database that
// another program holds is refused before anything is created.
#ifndef KXP_UPGRADE_UPGRADE_H_
#define KXP_UPGRADE_UPGRADE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kxp::upgrade {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 16;

inline constexpr std::string_view kUsage = "Format UPGRADE [database]";
inline constexpr std::string_view kNotFound = "Database not found";
inline constexpr std::string_view kCannotCreateTemp = "Unable to create temp. database";
inline constexpr std::string_view kCannotRead = "Unable to read original DTA file";
inline constexpr std::string_view kCannotWrite = "Unable to write temporary DTA file";
inline constexpr std::string_view kCannotReplace = "Unable to replace original DTA file";

// Rewrites one 101-byte record image to format 2.10: the Description's
// length becomes 43, characters after the old length become blanks; a length
// byte above 43 counts as 43. Every other byte is left as it is.
void ConvertRecord(uint8_t* image);
void ConvertRecords(uint8_t* images, size_t count);

struct Outcome {
  int exit_code = kExitOk;
  std::string message;  // the one line to show; empty when there is none
  // For a failed file operation: the file's host path and the system's
  // reason, for one line on standard error.
  std::string reason;
};

// Converts the database named by `argument` (as typed: with or without a
// directory and an extension; the file system decides about case). "/?"
// asks for the usage line (exit code 0).
Outcome Upgrade(std::string_view argument);

}  // namespace kxp::upgrade

#endif  // KXP_UPGRADE_UPGRADE_H_
