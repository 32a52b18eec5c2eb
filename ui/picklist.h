// The file pick list: a framed window over a directory listing, drawn on
// the screen buffer, in which the user moves a highlight and chooses an
// entry. Works in full screen (keys), in line mode (numbered lines and a
// number typed with Enter) and in tests (a fake PickListIo).
// The layout and keys are described in docs/PLATFORM.md, "Pick list".
#ifndef KXP_UI_PICKLIST_H_
#define KXP_UI_PICKLIST_H_

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hostfs.h"
#include "ui/keyboard.h"
#include "ui/screen.h"

namespace kxp {

struct PickEntry {
  std::string name;  // as on disk
  uint64_t size = 0;
  bool is_dir = false;
  // Local date and time of the last change.
  int year = 1980, month = 1, day = 1, hour = 0, minute = 0;
};

// The entry for a listed file, with its time in local time.
PickEntry PickEntryFrom(const hostfs::DirEntry& entry);

// The fields of an entry: size in kilobytes, a remainder counting as one
// more ("<dir>" for a directory); date "Mm/dd/yy" (" 6/05/93"); time
// "Hh:mmt" on a 12-hour clock (" 1:05p", "12:00a").
std::string PickSizeField(const PickEntry& entry);
std::string PickDateField(const PickEntry& entry);
std::string PickTimeField(const PickEntry& entry);
// Name (cut or filled to width - 28), size right-aligned in 9, date, time,
// exactly `width` characters. The name is the host's (UTF-8) and is shown
// in code page 437, converted like typed text (characters without a form
// left out).
std::string PickEntryText(const PickEntry& entry, int width);

struct PickWindow {
  int col1 = 2, row1 = 6, col2 = 79, row2 = 21;  // the frame
};

struct PickColors {
  uint8_t frame = 3;       // cyan on black
  uint8_t header = 14;     // yellow: " .. More" and its arrows
  uint8_t normal = 7;      // ordinary entries
  uint8_t highlight = 63;  // bright white on cyan
  uint8_t alternate = 13;  // light magenta: directories
};

inline constexpr unsigned char kPickArrowUp = 0x18;
inline constexpr unsigned char kPickArrowDown = 0x19;
inline constexpr unsigned char kPickMarker = 0x10;

// The list itself: entries, the highlighted one and the first visible one.
class PickList {
 public:
  enum class KeyResult { kMoved, kChosen, kLeft, kIgnored };

  explicit PickList(std::vector<PickEntry> entries, PickWindow window = {}, PickColors colors = {});

  // Rows inside the frame.
  int visible_rows() const { return window_.row2 - window_.row1 - 1; }
  int size() const { return static_cast<int>(entries_.size()); }
  int selected() const { return selected_; }
  int top() const { return top_; }
  const PickEntry& entry(int i) const { return entries_[static_cast<size_t>(i)]; }
  const std::vector<PickEntry>& entries() const { return entries_; }

  // Frame, header, entries, marker.
  void Draw(ScreenBuffer& screen) const;
  // Up, Down, PgUp, PgDn, Home, End move; Enter chooses; Esc leaves.
  KeyResult HandleKey(KeyCode key);
  // Line mode: "  1  " + entry text per entry, trailing blanks removed.
  std::vector<std::string> NumberedLines() const;

 private:
  void Select(int index);

  std::vector<PickEntry> entries_;
  PickWindow window_;
  PickColors colors_;
  int selected_ = 0;
  int top_ = 0;
};

// What the list needs from the program's console.
class PickListIo {
 public:
  virtual ~PickListIo() = default;
  virtual bool line_mode() = 0;
  // Shows the screen and waits for a key; nullopt when input has ended.
  virtual std::optional<KeyCode> WaitKey() = 0;
  // Line mode: prints one line (code page 437).
  virtual void PrintLine(std::string_view text) = 0;
  // Line mode: one line of input; nullopt when input has ended.
  virtual std::optional<std::string> ReadLine() = 0;
};

struct PickOptions {
  PickWindow window;
  PickColors colors;
  bool with_dirs = true;    // list subdirectories ("<dir>"); Enter enters them
  bool with_hidden = true;  // names beginning with '.'
};

enum PickStatus : int { kPickChosen = 0, kPickLeft = 1, kPickInitFailed = 2 };

struct PickResult {
  int status = kPickInitFailed;
  // The chosen file's full path: drive, directory from the root,
  // subdirectories entered, name ("C:\\DB\\MAIN.DTA"). An empty or relative
  // dos_dir is taken from the current directory of its drive; a host path
  // ("/...") stays as it is.
  std::string path;
};

// Line-mode prompt.
inline constexpr const char* kPickPrompt =
    "Number of the entry and Enter, or Esc and Enter to leave :";

// Shows the entries of `dos_dir` matching `mask` and lets the user choose.
// `dos_dir` is joined directly with names (it is empty or ends in '\' or
// ':'). Fails to set up (kPickInitFailed) when the directory has no entry.
PickResult PickFile(std::string_view dos_dir, std::string_view mask, ScreenBuffer& screen,
                    PickListIo& io, const PickOptions& options = {});

}  // namespace kxp

#endif  // KXP_UI_PICKLIST_H_
