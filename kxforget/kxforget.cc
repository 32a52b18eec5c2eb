/*
 * Parses the command line, has forget_media plan the removal, and commits that plan only when each
 * label matched a medium and the user agreed or passed --yes. The same plan feeds the figures
 * shown before the question and the commit after it, so both speak of one selection. Results and
 * the question go to `out`, complaints to `err`. Arguments, labels and error texts pass through
 * ShownText on the way, so a control byte in them is printed escaped.
 */
#include "kxforget/kxforget.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "catalog/forget_media.h"
#include "catalog/text.h"
#include "platform/cp437.h"
#include "platform/shown_text.h"

namespace kxp::kxforget {
namespace {

constexpr std::string_view kHelp =
    "Usage: kxforget [--yes] CATALOG LABEL...\n"
    "Removes media from the catalog CATALOG (CATALOG.DTA and CATALOG.SUM, with\n"
    "or without the extension): every file record, the summary record and the\n"
    "rows in the index of full names (CATALOG.KXI) of each medium LABEL names,\n"
    "for a medium that was thrown away or overwritten.\n"
    "\n"
    "  -y, --yes      forget without asking\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n"
    "\n"
    "A LABEL names the medium as kxp-shelver tells media apart: case and\n"
    "trailing blanks do not count, and a name longer than 11 characters is\n"
    "cut to the label the catalog keeps. Without --yes the files and bytes of\n"
    "each medium are shown and a yes is asked for on the terminal; standard\n"
    "input that is no terminal is a refusal. The catalog is locked like its\n"
    "writers lock it and replaced whole: a run cut off at any point leaves\n"
    "the old catalog or the new one.\n"
    "\n"
    "Exit status: 0 when the media are forgotten, 1 when a LABEL names no\n"
    "medium of CATALOG (nothing is changed), the question is refused, or the\n"
    "catalog cannot be read or written, 2 on a usage error.\n";

// Prints `message` as given, so callers escape user text first; returning the code lets them end
// with `return UsageError(...)`.
int UsageError(std::ostream& err, const std::string& message) {
  err << "kxforget: " << message << "\nTry 'kxforget --help' for more information.\n";
  return kExitUsage;
}

std::string Count(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The medium's stored labels as the catalog spells them, bytes 0 as the
// blanks they pad with, each spelling once.
std::string Labels(const forget_media::Medium& m) {
  // A vector with a linear search keeps the spellings in the order of m.labels, which a set would
  // sort.
  std::vector<std::string> spellings;
  for (const Text& label : m.labels) {
    // Zeros become blanks before the trim, or they would stop it: "disk1" padded with six zeros
    // comes out as "disk1". Comparing after the trim also merges spellings that differ only in
    // padding, while "DISK1" and "disk1" both stay.
    std::string padded(label.view());
    std::replace(padded.begin(), padded.end(), '\0', ' ');
    std::string spelling = ShownText(Cp437ToUtf8(TrimBlanksRight(padded)));
    if (std::find(spellings.begin(), spellings.end(), spelling) == spellings.end()) {
      spellings.push_back(std::move(spelling));
    }
  }
  std::string shown;
  for (const std::string& s : spellings) shown += (shown.empty() ? "" : ", ") + s;
  return shown;
}

std::string Figures(const forget_media::Medium& m) {
  return Count(m.files, "file", "files") + ", " + Count(m.bytes, "byte", "bytes");
}

// Only the listed spellings agree; an empty line, end of input or "yess" is a no. Trailing blanks
// are cut, leading ones are not.
bool Confirmed(std::istream& in, std::ostream& out) {
  out << "Forget these media (their records and index rows are removed)? [y/N] " << std::flush;
  std::string answer;
  std::getline(in, answer);
  const std::string_view a = TrimBlanksRight(answer);
  return a == "y" || a == "Y" || a == "yes" || a == "YES" || a == "Yes";
}

}  // namespace

int Run(const std::vector<std::string>& args, std::istream& in, bool in_is_terminal,
        std::ostream& out, std::ostream& err) {
  bool yes = false;
  bool only_names = false;
  std::vector<std::string> names;
  for (const std::string& a : args) {
    // Only the first "--" is swallowed; after it everything is a name, so a label like "-X" can be
    // given. Before it, options may also follow names, and a lone "-" counts as a name.
    if (!only_names && a == "--") {
      only_names = true;
    } else if (!only_names && (a == "--help" || a == "-h")) {
      out << kHelp;
      return out.flush() ? kExitOk : kExitError;
    } else if (!only_names && (a == "--yes" || a == "-y")) {
      yes = true;
    } else if (!only_names && a.size() > 1 && a[0] == '-') {
      return UsageError(err, "unrecognized option '" + ShownText(a) + "'");
    } else {
      names.push_back(a);
    }
  }
  if (names.empty()) return UsageError(err, "missing CATALOG");
  if (names[0].empty()) return UsageError(err, "CATALOG is empty");
  if (names.size() < 2) return UsageError(err, "missing LABEL");
  const std::string catalog = names[0];
  // From here on `names` holds labels only.
  names.erase(names.begin());

  std::string why;
  const std::optional<forget_media::Plan> plan = forget_media::PlanForget(catalog, names, &why);
  if (!plan) {
    err << "kxforget: " << ShownText(why) << "\n";
    return kExitError;
  }
  // One unknown label stops the whole run, even beside known ones, but each unknown one is named
  // first.
  if (!plan->all_known()) {
    for (const forget_media::Medium& m : plan->media) {
      if (!m.known()) {
        err << "kxforget: no medium '" << ShownText(m.name) << "' in " << ShownText(plan->dta_path)
            << "\n";
      }
    }
    err << "kxforget: nothing changed\n";
    return kExitError;
  }
  if (!yes) {
    for (const forget_media::Medium& m : plan->media) {
      out << "kxforget: " << Labels(m) << ": " << Figures(m) << "\n";
    }
    if (!in_is_terminal) {
      // Flushed before writing to `err`, so the figures come ahead of the refusal where both
      // streams share a screen.
      out.flush();
      err << "kxforget: standard input is not a terminal to ask on; nothing changed"
             " (--yes forgets without asking)\n";
      return kExitError;
    }
    if (!Confirmed(in, out)) {
      out << "kxforget: nothing changed\n";
      out.flush();
      return kExitError;
    }
  }
  // Warnings are printed as they arrive and leave the exit code alone; only outcome.failure turns
  // it into an error.
  const forget_media::Outcome outcome =
      forget_media::CommitForget(*plan, [&](const std::string& warning) {
        if (!warning.empty()) err << "kxforget: warning: " << ShownText(warning) << "\n";
      });
  if (!outcome.failure.empty()) {
    err << "kxforget: " << ShownText(outcome.failure) << "\n";
    return kExitError;
  }
  for (const forget_media::Medium& m : outcome.media) {
    out << "kxforget: forgot " << Labels(m) << ": " << Figures(m) << "\n";
  }
  // The media are already forgotten here, so kExitError from this line means lost output, not an
  // unchanged catalog.
  return out.flush() ? kExitOk : kExitError;
}

}  // namespace kxp::kxforget
