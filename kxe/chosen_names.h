// Beside the work file, "KXE$$$$$.NAM": each chosen entry's full name as
// the index of full names (catalog/catalog_index.h) gave it when the entry
// was chosen, in the work file's order, so that the diskette pass deletes
// the very file chosen (its path on the medium, exact size and time to the
// second) and not whichever file its 8.3 name fits on the day. The
// ordering writes it, beside KXE$$$$$.DTA and before the work file is
// filled; a work file of an older run has none (its entries have no full
// names). docs/FORMAT.md shows the layout.
#ifndef KXP_KXE_CHOSEN_NAMES_H_
#define KXP_KXE_CHOSEN_NAMES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/text.h"

namespace kxp::kxe {

inline constexpr const char kChosenNamesFileName[] = "KXE$$$$$.NAM";

// One chosen entry's full name.
struct ChosenName {
  // The current index rows that named the entry: 0 (no index, or no row:
  // the pass finds the file by its catalogued name), 1 (`path`, `size` and
  // `mtime` are that row's) or more (files the catalog cannot tell apart:
  // nothing is deleted).
  uint32_t rows = 0;
  std::string path;  // '/'-separated, the medium's bytes
  uint64_t size = 0;
  int64_t mtime = 0;  // seconds since the epoch
  bool operator==(const ChosenName&) const = default;
};

struct ChosenNames {
  // The plan's number, drawn when it was ordered: the pass journal beside
  // it (kxe/pass_journal.h) belongs to it only when it carries the same.
  uint64_t plan = 0;
  std::vector<ChosenName> names;
};

std::string ChosenNamesPath(std::string_view temp_dir);

std::string EncodeChosenNames(const ChosenNames& names);
// nullopt unless `bytes` is one whole file of this format.
std::optional<ChosenNames> DecodeChosenNames(std::string_view bytes);

// The file beside the work file, when it is there and whole.
std::optional<ChosenNames> ReadChosenNames(std::string_view temp_dir);

// A new plan's number (never 0, which stands for a plan without names).
uint64_t NewPlanNumber();

}  // namespace kxp::kxe

#endif  // KXP_KXE_CHOSEN_NAMES_H_
