// The selection kxfind and kxrestore share: which catalogs are read and
// which of their entries are taken (DOS masks on the name, --dir, --label,
// --path, --newer/--older, --min-size/--max-size), parsed from a companion's
// command line. Every value is checked here; a bad one throws UsageFault
// with the message the companion shows before its pointer to --help. The
// options a companion adds of its own are handed to it as they come.
#ifndef KXP_CATALOG_FIND_SELECTION_H_
#define KXP_CATALOG_FIND_SELECTION_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kxp::find {

struct Selection {
  // The name the messages begin with ("kxfind").
  std::string_view program;
  bool help = false;
  std::vector<std::string> catalogs;
  // Masks in code page 437, upper case; and as typed, for notes.
  std::vector<std::string> masks;
  std::vector<std::string> typed_masks;
  std::vector<std::string> dirs;
  std::vector<std::string> labels;
  // --path patterns, UTF-8 as typed (path_glob.h).
  std::vector<std::string> paths;
  // FileStamp bounds, compared as the unsigned values DecodeStamp reads.
  std::optional<uint32_t> older;
  std::optional<uint32_t> newer;
  std::optional<int64_t> min_size;
  std::optional<int64_t> max_size;
};

struct UsageFault {
  std::string message;
};

// An option a companion adds to the selection's: "--name" (and its short
// form, '\0' for none); `valued` ones take a value ("--name=V", "--name V").
struct ExtraOption {
  std::string_view name;
  char short_name = 0;
  bool valued = false;
};
// Called with the long name of an extra option and its value ("" when it
// takes none); may throw UsageFault.
using ExtraFn = std::function<void(std::string_view name, const std::string& value)>;

// Parses `args` (without the program name) into `s`: the selection's
// options, "-h"/"--help", `extras` through `on_extra`, and the operands
// split into catalogs and masks. With --help, only `help` is sure to be
// set. Without "--", whether an operand is a catalog or a mask depends on
// its form and on which catalog files exist.
void ParseSelection(const std::vector<std::string>& args, std::span<const ExtraOption> extras,
                    const ExtraFn& on_extra, Selection& s);

// The arguments that select again what `s` selects, but on `catalogs` and
// with the label masks `labels` (UTF-8) in place of s.labels: the options,
// the catalogs, then "--" and the masks as typed. ParseSelection gives back
// `s` from them, but for its catalogs and labels (the hint kxfind gives of
// the kxrestore command for one medium's hits).
std::vector<std::string> SelectionArgs(const Selection& s, const std::vector<std::string>& catalogs,
                                       const std::vector<std::string>& labels);

// "YYYY-MM-DD[( |T)HH:MM[:SS]]" as a stamp value, for `option`'s message.
uint32_t DateArg(const std::string& option, const std::string& value);

// Digits only, the whole text; nullopt for anything else or an overflow.
std::optional<uint64_t> Number(std::string_view s);

}  // namespace kxp::find

#endif  // KXP_CATALOG_FIND_SELECTION_H_
