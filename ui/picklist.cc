/*
 * Turns directory entries into fixed-width rows, keeps a highlight and a scroll position over
 * them, and runs the loop that ends in a chosen path or a reason for having none. PickFile lists
 * the directory, then repeats drawing, reading and acting. Entering a directory changes the path
 * and replaces the whole list, so the highlight starts again at the first entry. Full screen and
 * line mode share the list, the path and the steps for choosing and entering; they differ in
 * whether HandleKey or ParseChoice finds the entry.
 */
#include "ui/picklist.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "ui/editfield.h"

namespace kxp {
namespace {

// One blank, size 9, two blanks, date 8, two blanks, time 6: 28 columns. PickEntryText appends
// exactly these, so both must change together.
constexpr int kFieldsWidth = 1 + 9 + 2 + 8 + 2 + 6;  // after the name

// A negative width counts as 0; cast straight to size_t it would become huge.
std::string Fit(std::string_view s, int width) {
  std::string out(s.substr(0, static_cast<size_t>(std::max(width, 0))));
  out.resize(static_cast<size_t>(std::max(width, 0)), ' ');
  return out;
}

// Text longer than the field is kept whole and pushes the rest to the right; PickEntryText then
// cuts the row at its end.
std::string RightAlign(const std::string& s, int width) {
  if (static_cast<int>(s.size()) >= width) return s;
  return std::string(static_cast<size_t>(width) - s.size(), ' ') + s;
}

}  // namespace

PickEntry PickEntryFrom(const hostfs::DirEntry& entry) {
  PickEntry out;
  out.name = entry.name;
  out.size = entry.size;
  out.is_dir = entry.is_dir;
  std::tm local{};
  // When the conversion fails the entry keeps its default date and time, shown as 1/01/80 and
  // 12:00a.
  if (localtime_r(&entry.mtime, &local)) {
    out.year = local.tm_year + 1900;
    out.month = local.tm_mon + 1;
    out.day = local.tm_mday;
    out.hour = local.tm_hour;
    out.minute = local.tm_min;
  }
  return out;
}

std::string PickSizeField(const PickEntry& entry) {
  if (entry.is_dir) return "<dir>";
  // Dividing first cannot overflow, as adding 1023 to a size near the top of uint64_t would. 1025
  // gives 1 + 1 = 2.
  return std::to_string(entry.size / 1024 + (entry.size % 1024 != 0 ? 1 : 0));
}

std::string PickDateField(const PickEntry& entry) {
  char buf[16];
  // The second remainder keeps a negative year at two digits: -1 % 100 is -1, and (-1 + 100) % 100
  // is 99.
  std::snprintf(buf, sizeof buf, "%2d/%02d/%02d", entry.month % 100, entry.day % 100,
                ((entry.year % 100) + 100) % 100);
  return buf;
}

std::string PickTimeField(const PickEntry& entry) {
  // Hours 0 and 12 both leave 0 and are shown as 12; only the letter tells midnight from noon.
  int hour12 = entry.hour % 12;
  if (hour12 == 0) hour12 = 12;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%2d:%02d%c", hour12, entry.minute % 60,
                entry.hour < 12 ? 'a' : 'p');
  return buf;
}

std::string PickEntryText(const PickEntry& entry, int width) {
  // Converted before the cut, so that one byte is one column and no UTF-8 sequence is split. Width
  // 74 leaves 46 columns for the name; below 28 it gets none, and the last Fit cuts the fields.
  std::string text = Fit(Utf8ToCp437(entry.name, nullptr), width - kFieldsWidth);
  text += ' ';
  text += RightAlign(PickSizeField(entry), 9);
  text += "  ";
  text += PickDateField(entry);
  text += "  ";
  text += PickTimeField(entry);
  return Fit(text, width);
}

PickList::PickList(std::vector<PickEntry> entries, PickWindow window, PickColors colors)
    : entries_(std::move(entries)), window_(window), colors_(colors) {}

void PickList::Draw(ScreenBuffer& screen) const {
  const PickWindow& w = window_;
  screen.ClearRect(w.col1 + 1, w.row1 + 1, w.col2 - 1, w.row2 - 1, colors_.normal);
  screen.Frame(w.col1, w.row1, w.col2, w.row2, colors_.frame);
  const int rows = visible_rows();
  const bool above = top_ > 0;
  const bool below = top_ + rows < size();
  // Written after the frame because it overlays the top border. Each arrow has its own place, left
  // blank when nothing lies that way.
  if (above || below) {
    std::string header = " .. More ";
    header += static_cast<char>(above ? kPickArrowUp : ' ');
    header += static_cast<char>(below ? kPickArrowDown : ' ');
    header += ' ';
    screen.WriteAt(w.row1, w.col1 + 2, header, colors_.header);
  }
  // Marker, entry text, blank.
  const int text_width = w.col2 - w.col1 - 1 - 2;
  for (int r = 0; r < rows && top_ + r < size(); ++r) {
    const int index = top_ + r;
    const PickEntry& e = entry(index);
    const int row = w.row1 + 1 + r;
    const bool current = index == selected_;
    // The highlight wins over the directory colour.
    uint8_t attr = current ? colors_.highlight : e.is_dir ? colors_.alternate : colors_.normal;
    screen.Fill(row, w.col1 + 1, 1, current ? kPickMarker : ' ', colors_.normal);
    screen.WriteAt(row, w.col1 + 2, PickEntryText(e, text_width), attr);
    screen.Fill(row, w.col2 - 1, 1, ' ', colors_.normal);
  }
}

void PickList::Select(int index) {
  // With no entries the upper bound would be -1, below the lower one, which std::clamp does not
  // allow.
  if (size() == 0) return;
  selected_ = std::clamp(index, 0, size() - 1);
  const int rows = visible_rows();
  // Scrolls only as far as needed: with 14 rows and top_ 0, selecting 15 gives top_ 15 - 14 + 1 =
  // 2.
  if (selected_ < top_) top_ = selected_;
  if (selected_ >= top_ + rows) top_ = selected_ - rows + 1;
  top_ = std::clamp(top_, 0, std::max(size() - rows, 0));
}

PickList::KeyResult PickList::HandleKey(KeyCode key) {
  const int rows = visible_rows();
  switch (key) {
    case kKeyEsc:
      return KeyResult::kLeft;
    case kKeyEnter:
      // An empty list never reports a choice, so after kChosen the caller may index with
      // selected().
      return size() == 0 ? KeyResult::kIgnored : KeyResult::kChosen;
    case kKeyUp:
      Select(selected_ - 1);
      return KeyResult::kMoved;
    case kKeyDown:
      Select(selected_ + 1);
      return KeyResult::kMoved;
    case kKeyPgUp:
      top_ = std::max(top_ - rows, 0);
      Select(selected_ - rows);
      return KeyResult::kMoved;
    case kKeyPgDn:
      // The window moves before the highlight, so both shift by a page. With 30 entries in 14
      // rows, PgDn from entry 1 gives top_ 14 and entry 15; Select alone would scroll only to 2.
      top_ = std::min(top_ + rows, std::max(size() - rows, 0));
      Select(selected_ + rows);
      return KeyResult::kMoved;
    case kKeyHome:
      Select(0);
      return KeyResult::kMoved;
    case kKeyEnd:
      Select(size() - 1);
      return KeyResult::kMoved;
    default:
      return KeyResult::kIgnored;
  }
}

std::vector<std::string> PickList::NumberedLines() const {
  std::vector<std::string> lines;
  const int text_width = window_.col2 - window_.col1 - 1 - 2;
  for (int i = 0; i < size(); ++i) {
    char num[16];
    // Numbers start at 1; ParseChoice turns them back into indexes.
    std::snprintf(num, sizeof num, "%3d  ", i + 1);
    std::string line = num + PickEntryText(entry(i), text_width);
    line.erase(line.find_last_not_of(' ') + 1);
    lines.push_back(std::move(line));
  }
  return lines;
}

namespace {

// The directory being shown: the starting one and the subdirectories
// entered from it.
struct PickDir {
  // Kept as the caller gave it, even when relative; FullDosDir completes it once a file is chosen.
  std::string base;
  std::vector<std::string> subdirs;

  std::string path() const {
    std::string p = base;
    for (const std::string& s : subdirs) {
      p += s;
      p += '\\';
    }
    return p;
  }
};

std::vector<PickEntry> ListEntries(const PickDir& dir, std::string_view mask,
                                   const PickOptions& options) {
  std::vector<PickEntry> entries;
  const std::string path = dir.path();
  // Only below the starting directory is there a "..", so the user cannot climb above the start,
  // and a subdirectory without matches still has a way back. If StatEntry fails, the entry appears
  // with the default date.
  if (!dir.subdirs.empty()) {
    PickEntry up;
    if (auto parent = hostfs::StatEntry(path + "..")) up = PickEntryFrom(*parent);
    up.name = "..";
    up.is_dir = true;
    up.size = 0;
    entries.push_back(up);
  }
  for (const hostfs::DirEntry& e :
       hostfs::ListDir(path, mask, options.with_dirs, options.with_hidden)) {
    entries.push_back(PickEntryFrom(e));
  }
  return entries;
}

// Enter on a directory: into it, or back for "..".
void EnterDir(PickDir& dir, const PickEntry& entry) {
  if (entry.name == "..") {
    if (!dir.subdirs.empty()) dir.subdirs.pop_back();
  } else {
    dir.subdirs.push_back(entry.name);
  }
}

std::optional<int> ParseChoice(std::string_view line, int count) {
  size_t b = line.find_first_not_of(' ');
  if (b == std::string_view::npos) return std::nullopt;
  size_t e = line.find_last_not_of(' ');
  line = line.substr(b, e - b + 1);
  // At most six digits keep n within int.
  if (line.empty() || line.size() > 6) return std::nullopt;
  int n = 0;
  for (char c : line) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  // With three entries, " 2 " gives index 1 and "9" gives nothing.
  if (n < 1 || n > count) return std::nullopt;
  return n - 1;
}

// A DOS directory text (empty or ending in '\\' or ':') made full: with its
// drive and from its root.
std::string FullDosDir(std::string_view dir) {
  const bool has_drive =
      dir.size() >= 2 && std::isalpha(static_cast<unsigned char>(dir[0])) && dir[1] == ':';
  std::string_view rest = has_drive ? dir.substr(2) : dir;
  if (!rest.empty() && rest[0] == '/' && !has_drive) return std::string(dir);  // a host path
  // A text from the root needs only the drive put in front; "D:SUB\" needs D's current directory
  // as well.
  const char drive = has_drive ? dir[0] : hostfs::CurrentDrive();
  if (!rest.empty() && (rest[0] == '\\' || rest[0] == '/'))
    return std::string(1, drive) + ":" + std::string(rest);
  std::optional<std::string> current = hostfs::CurrentDirectory(drive);
  if (!current) return std::string(dir);
  std::string full = *current;
  if (full.back() != '\\') full.push_back('\\');
  full += rest;
  return full;
}

}  // namespace

PickResult PickFile(std::string_view dos_dir, std::string_view mask, ScreenBuffer& screen,
                    PickListIo& io, const PickOptions& options) {
  PickDir dir{std::string(dos_dir), {}};
  std::vector<PickEntry> entries = ListEntries(dir, mask, options);
  // Tested before anything is drawn, so a failed start leaves the screen as it was.
  if (entries.empty()) return {kPickInitFailed, ""};
  PickList list(std::move(entries), options.window, options.colors);

  auto chosen = [&](const PickEntry& e) {
    return PickResult{kPickChosen, FullDosDir(dir.path()) + e.name};
  };
  auto enter = [&](const PickEntry& e) {
    // This must come first, since ListEntries reads the changed dir. If the starting directory has
    // been emptied meanwhile, going back gives an empty list, which Enter ignores and Esc leaves.
    EnterDir(dir, e);
    list = PickList(ListEntries(dir, mask, options), options.window, options.colors);
  };

  if (io.line_mode()) {
    for (;;) {
      list.Draw(screen);
      for (const std::string& line : list.NumberedLines()) io.PrintLine(line);
      io.PrintLine(kPickPrompt);
      for (;;) {
        auto line = io.ReadLine();
        // An Esc anywhere in the line leaves, whatever else was typed.
        if (!line || line->find('\x1b') != std::string::npos) return {kPickLeft, ""};
        auto index = ParseChoice(*line, list.size());
        if (!index) {
          io.PrintLine(kPickPrompt);
          continue;
        }
        // This refers into the list that enter() replaces. EnterDir has copied the name by then,
        // but e must not be used afterwards.
        const PickEntry& e = list.entry(*index);
        if (!e.is_dir) return chosen(e);
        enter(e);
        break;
      }
    }
  }

  for (;;) {
    list.Draw(screen);
    auto key = io.WaitKey();
    if (!key) return {kPickLeft, ""};
    switch (list.HandleKey(*key)) {
      case PickList::KeyResult::kChosen: {
        const PickEntry e = list.entry(list.selected());
        if (!e.is_dir) return chosen(e);
        enter(e);
        break;
      }
      case PickList::KeyResult::kLeft:
        return {kPickLeft, ""};
      // Moved and ignored keys alike lead to another drawing and another wait.
      default:
        break;
    }
  }
}

}  // namespace kxp
