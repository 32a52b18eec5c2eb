/*
 * Runs a full-screen browser over catalog databases with four views: media list, directory tree,
 * single file and search hits. Run loads the catalogs, then repeats: draw the current view, wait
 * for a key, hand it to that view's key method, which changes state for the next draw. The views
 * share one message line, message_ and error_, and the open medium in loaded_, which must be set
 * before the tree or file view is shown. SearchArgs turns a typed search into arguments for the
 * shared search parser.
 */
#include "kxbrowse/browser.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <optional>
#include <sstream>

#include "catalog/find_filter.h"
#include "catalog/find_found.h"
#include "catalog/find_name_scan.h"
#include "catalog/find_scan.h"
#include "catalog/find_selection.h"
#include "catalog/forget_media.h"
#include "catalog/printout.h"
#include "console/console.h"
#include "console/list_view.h"
#include "kxbrowse/shelf.h"
#include "platform/cp437.h"
#include "platform/shown_text.h"

namespace kxp::browse {
namespace {

constexpr std::string_view kHelp =
    "Usage: kxbrowse CATALOG...\n"
    "Browse catalog databases full-screen: the media, each medium's tree of\n"
    "directories with their files and bytes, a file with every medium that holds\n"
    "a copy and the kxrestore command that restores it, and searches with\n"
    "kxfind's masks and path patterns. CATALOG is a DTA file, with or without\n"
    "its extension.\n"
    "\n"
    "Keys: Up, Down, PgUp, PgDn, Home, End move; Enter opens; Backspace or Left\n"
    "goes up; / searches; r reloads the catalogs; q or Esc leaves.\n"
    "Delete in the media list drops the medium from its catalog, as kxforget\n"
    "does, after asking.\n"
    "Media list: l c k d f b sort by label, comment, kind, date, files, bytes\n"
    "(again: the other way). Tree: s by size, n by name.\n"
    "\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the version and exit\n";

// ---- Text as the screen shows it -------------------------------------------

// A name in code page 437 from a record: control bytes escaped.
std::string ShownCp437(std::string_view cp437) {
  std::string out;
  for (char c : cp437) {
    // Where char is signed, a byte from 0x80 up would be negative, pass the test for control bytes
    // and be escaped instead of shown.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F)
      out += ShownText(std::string(1, c));
    else
      out.push_back(c);
  }
  return out;
}

// A name in UTF-8 from the index (or typed): escaped, then in code page 437.
std::string ShownUtf8(std::string_view utf8) {
  // Escaping comes first because ShownText works on the UTF-8 form; the screen takes code page
  // 437.
  return Utf8NameToCp437(ShownText(utf8, ShownAs::kName));
}

// The text field at offset `at` of a record image, without trailing blanks, as a string of its own
// that does not depend on the image.
std::string Field(const uint8_t* image, size_t at, int max) {
  return std::string(TrimBlanksRight(FieldText(image + at, max)));
}

// The first 16 characters of the stamp's text, the width of the media list's date column.
std::string StampDate(int32_t stamp) { return printout::StampText(stamp).substr(0, 16); }

std::string TimeText(int64_t t) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  // A time whose year does not fit is shown as the bare number. UTC keeps the text the same in
  // every time zone.
  if (!gmtime_r(&tt, &tm)) return std::to_string(t);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return buf;
}

// ---- The views -----------------------------------------------------------------

enum class View { kMedia, kTree, kFile, kHits };
// The media list's sort column. A new one needs a branch in SortMedia, a letter in MediaKey and a
// title in DrawMedia.
enum class MediaSort { kLabel, kComment, kKind, kDate, kFiles, kBytes };

// One search result with its own copy of record and name, since the search's data ends with
// Search(). `catalog` is a position in the shelf's catalogs.
struct SearchHit {
  size_t catalog = 0;
  DtaImage image{};
  std::optional<index_rows::FullName> name;
};

class Browser {
 public:
  explicit Browser(std::vector<std::string> names) : names_(std::move(names)) {}

  void Run() {
    Load();
    for (;;) {
      Draw();
      // Quit, search and reload are handled here for all views; other keys go to the view. While a
      // prompt is open, ReadSearch or Confirm reads the keys itself.
      const KeyCode key = WaitKey();
      if (key == kKeyEsc || KeyUpper(key) == 'Q') return;
      // A message lives for one draw: the key's handler may set a new one, and where none is set
      // most views fill in their totals.
      message_.clear();
      error_ = false;
      if (KeyChar(key) == '/') {
        Search();
        continue;
      }
      if (KeyUpper(key) == 'R') {
        // A warning from Load stays on the line instead of "Reloaded".
        if (Load(/*again=*/true) && message_.empty()) message_ = "Reloaded";
        continue;
      }
      switch (view_) {
        case View::kMedia:
          MediaKey(key);
          break;
        case View::kTree:
          TreeKey(key);
          break;
        case View::kFile:
          FileKey(key);
          break;
        case View::kHits:
          HitsKey(key);
          break;
      }
    }
  }

 private:
  // Reads the catalogs. A catalog that cannot be opened ends the first
  // reading; a reload keeps what is shown and says why.
  bool Load(bool again = false) {
    std::string error;
    std::vector<std::string> warnings;
    // Opened beside the current shelf, which is replaced only on success, so a failed reload
    // leaves the view and its positions intact.
    Shelf fresh;
    if (!fresh.Open(names_, &error, &warnings)) {
      if (!again) FatalStop(Text("Cannot open " + ShownText(error)));
      message_ = "Cannot open " + ShownUtf8(error);
      error_ = true;
      return false;
    }
    shelf_ = std::move(fresh);
    // The open medium and the hits refer to positions in the old shelf, so both go, and the view
    // returns to the one list that needs neither.
    loaded_.reset();
    hits_.clear();
    view_ = View::kMedia;
    media_cursor_ = {};
    SortMedia();
    if (!warnings.empty()) {
      // There is one message line, so only the first warning is shown.
      message_ = ShownUtf8(warnings.front());
      error_ = true;
    }
    return true;
  }

  // ---- The media list ----
  void SortMedia() {
    // order_ holds positions in the shelf's media; the screen row is translated through it. It is
    // refilled before each sort, so ties follow the shelf's order and not the previous sort.
    const auto& media = shelf_.media();
    order_.resize(media.size());
    for (size_t i = 0; i < order_.size(); ++i) order_[i] = i;
    // A medium without `sum` sorts as stamp 0 and as an empty comment.
    auto stamp = [&](size_t i) { return media[i].sum ? media[i].sum->CatalogStamp : 0; };
    auto comment = [&](size_t i) {
      return media[i].sum ? std::string(TrimBlanksRight(media[i].sum->Comment.view()))
                          : std::string();
    };
    std::stable_sort(order_.begin(), order_.end(), [&](size_t a, size_t b) {
      switch (sort_) {
        case MediaSort::kLabel:
          return media[a].label < media[b].label;
        case MediaSort::kComment:
          return comment(a) < comment(b);
        case MediaSort::kKind:
          return std::strcmp(KindName(media[a].kind), KindName(media[b].kind)) < 0;
        case MediaSort::kDate:
          // Compared unsigned, so a stamp with its top bit set counts as late: -1 becomes
          // 4294967295 and sorts after 1, not before it.
          return static_cast<uint32_t>(stamp(a)) < static_cast<uint32_t>(stamp(b));
        case MediaSort::kFiles:
          return media[a].files < media[b].files;
        case MediaSort::kBytes:
          return media[a].bytes < media[b].bytes;
      }
      return false;
    });
    // Reverses the whole list, so media with equal keys change places too.
    if (descending_) std::reverse(order_.begin(), order_.end());
  }

  void MediaKey(KeyCode key) {
    const int count = static_cast<int>(order_.size());
    // Movement keys are used up here; the actions below index order_ and so need at least one
    // medium.
    if (media_cursor_.HandleKey(key, count)) return;
    if ((key == kKeyEnter || key == kKeyRight) && count > 0) {
      OpenMedium(order_[static_cast<size_t>(media_cursor_.selected)]);
      return;
    }
    if (key == kKeyDelete && count > 0) {
      Forget(order_[static_cast<size_t>(media_cursor_.selected)]);
      return;
    }
    static constexpr std::pair<char, MediaSort> kSortKeys[] = {
        {'L', MediaSort::kLabel}, {'C', MediaSort::kComment}, {'K', MediaSort::kKind},
        {'D', MediaSort::kDate},  {'F', MediaSort::kFiles},   {'B', MediaSort::kBytes}};
    for (const auto& [letter, by] : kSortKeys) {
      if (KeyUpper(key) != letter) continue;
      // The same letter again flips the direction; a new column starts ascending, but files and
      // bytes start with the largest. From label order, B gives bytes descending and a second B
      // ascending.
      descending_ = sort_ == by ? !descending_ : by == MediaSort::kFiles || by == MediaSort::kBytes;
      sort_ = by;
      SortMedia();
      // The cursor is a row number and would now point at another medium, so it goes back to the
      // top.
      media_cursor_ = {};
      return;
    }
  }

  // Y or N (Esc: N) to the question on the message line.
  bool Confirm(const std::string& question) {
    ScreenBuffer& b = Screen();
    b.ClearRect(1, kListMessageRow, kScreenCols, kListMessageRow, kAttrLightGrey);
    // The question gets 74 of the 80 columns, which leaves "[Y/N]" for columns 76 to 80. A longer
    // question loses its beginning, not its end.
    b.WriteAt(kListMessageRow, 1, ListCell(question, kScreenCols - 6), kAttrCyan);
    b.WriteAt(kListMessageRow, kScreenCols - 4, "[Y/N]", kAttrLightCyan);
    // Keys typed before the question appeared must not answer it.
    DiscardKeys();
    for (;;) {
      const KeyCode key = WaitKey();
      if (KeyUpper(key) == 'Y') return true;
      if (KeyUpper(key) == 'N' || key == kKeyEsc) return false;
    }
  }

  // Drops the medium from its catalog, as kxforget does, once the user
  // has seen what goes and said yes; then reads the catalogs again.
  void Forget(size_t mi) {
    const ShelfMedium& m = shelf_.media()[mi];
    // Label and path are copied because `m` points into the shelf, which the reload below replaces
    // while the final message still needs the label.
    const std::string label = m.label;
    const std::string db = shelf_.catalogs()[m.catalog].dta_path;
    std::string why;
    std::optional<forget_media::Plan> plan =
        forget_media::PlanForget(db, {Cp437ToUtf8(label)}, &why);
    // No plan means the catalog could not be planned for and `why` tells the reason; a plan with
    // an unknown label means the file no longer holds what the screen shows.
    if (!plan || !plan->all_known()) {
      message_ = plan ? ShownCp437(label) + " is no longer in " + ShownUtf8(db) + ": r reloads"
                      : ShownUtf8(why);
      error_ = true;
      return;
    }
    const forget_media::Medium& pm = plan->media.front();
    // The counts in the question come from the plan, not from the list on screen. On "no" nothing
    // is written, and the next draw shows the usual totals.
    if (!Confirm("Forget " + ShownCp437(label) + ": " + GroupedNumber(pm.files) + " files, " +
                 GroupedNumber(pm.bytes) + " bytes, from " + ShownUtf8(db) + "?"))
      return;
    std::vector<std::string> warnings;
    // Warnings are gathered rather than printed, since the screen is in use; empty ones are
    // dropped.
    const forget_media::Outcome done = forget_media::CommitForget(*plan, [&](const std::string& w) {
      if (!w.empty()) warnings.push_back(w);
    });
    if (!done.failure.empty()) {
      message_ = ShownUtf8(done.failure);
      error_ = true;
      return;
    }
    // The outcome's own figures are preferred to those of the plan the user saw.
    const forget_media::Medium gone = done.media.empty() ? pm : done.media.front();
    // If the reload fails, Load has already put its reason on the message line, so it is left
    // there.
    if (!Load(/*again=*/true)) return;
    message_ = warnings.empty() ? "Forgot " + ShownCp437(label) + ": " + GroupedNumber(gone.files) +
                                      " files, " + GroupedNumber(gone.bytes) + " bytes"
                                : ShownUtf8(warnings.front());
    error_ = !warnings.empty();
  }

  void DrawMedia() {
    ListScreen s;
    std::string cats;
    for (const ShelfCatalog& c : shelf_.catalogs()) cats += (cats.empty() ? "" : " ") + c.dta_path;
    s.title = ListCell("kxbrowse  " + ShownUtf8(cats), kScreenCols);
    // The sorted column's title carries an arrow: up for ascending.
    auto title = [&](std::string name, MediaSort by) {
      if (sort_ == by) name.push_back(descending_ ? '\x19' : '\x18');
      return name;
    };
    // The widths 11, 19, 8, 16, 8 and 13 with five blanks make exactly 80 columns; the rows below
    // must use the same ones.
    s.header = ListCell(title("Label", MediaSort::kLabel), 11) + " " +
               ListCell(title("Comment", MediaSort::kComment), 19) + " " +
               ListCell(title("Kind", MediaSort::kKind), 8) + " " +
               ListCell(title("Catalogued", MediaSort::kDate), 16) + " " +
               ListCell(title("Files", MediaSort::kFiles), 8, true) + " " +
               ListCell(title("Bytes", MediaSort::kBytes), 13, true);
    std::vector<ListLine> lines;
    uint64_t files = 0, bytes = 0;
    for (size_t i : order_) {
      const ShelfMedium& m = shelf_.media()[i];
      files += m.files;
      bytes += m.bytes;
      const std::string comment =
          m.sum ? std::string(TrimBlanksRight(m.sum->Comment.view())) : std::string();
      // Names are escaped before ListCell sizes them, because an escape can be longer than the
      // byte it stands for.
      lines.push_back({ListCell(ShownCp437(m.label), 11) + " " + ListCell(ShownCp437(comment), 19) +
                           " " + ListCell(KindName(m.kind), 8) + " " +
                           ListCell(m.sum ? StampDate(m.sum->CatalogStamp) : "", 16) + " " +
                           ListCell(GroupedNumber(m.files), 8, true) + " " +
                           ListCell(GroupedNumber(m.bytes), 13, true),
                       ListLineKind::kNormal});
    }
    if (message_.empty()) {
      message_ = lines.empty() ? "No media in the catalog"
                               : std::to_string(lines.size()) + " media, " + GroupedNumber(files) +
                                     " files, " + GroupedNumber(bytes) + " bytes";
    }
    s.message = message_;
    s.error = error_;
    s.keys = {{"Enter", "open"}, {"/", "search"}, {"l c k d f b", "sort"},
              {"Del", "forget"}, {"r", "reload"}, {"q", "quit"}};
    DrawList(Screen(), s, lines, media_cursor_);
  }

  // ---- A medium's tree ----
  void OpenMedium(size_t m) {
    std::string warning;
    // Set before RefreshLines and before the view changes, since both the listing and the tree's
    // drawing read through loaded_.
    loaded_ = shelf_.LoadMedium(m, &warning);
    medium_ = m;
    dir_ = Tree::kRoot;
    tree_cursor_ = {};
    view_ = View::kTree;
    RefreshLines();
    if (!warning.empty()) {
      message_ = ShownUtf8(warning);
      error_ = true;
    }
  }

  // Must follow each change of loaded_, dir_ or tree_order_: drawing and key handling use the
  // stored lines, and old indexes would point into another directory or medium.
  void RefreshLines() { tree_lines_ = loaded_->tree.Lines(dir_, tree_order_); }

  void TreeKey(KeyCode key) {
    const int count = static_cast<int>(tree_lines_.size());
    if (tree_cursor_.HandleKey(key, count)) return;
    const Tree& tree = loaded_->tree;
    if ((key == kKeyEnter || key == kKeyRight) && count > 0) {
      // Copied, because RefreshLines replaces the vector it comes from.
      const TreeLine line = tree_lines_[static_cast<size_t>(tree_cursor_.selected)];
      if (line.is_dir) {
        dir_ = line.index;
        tree_cursor_ = {};
        RefreshLines();
      } else {
        // The tree stores the caller's number for each file, which here is its position in
        // loaded_->files.
        file_ = tree.files()[line.index].entry;
        OpenFile();
      }
      return;
    }
    if (key == kKeyBackspace || key == kKeyLeft) {
      if (dir_ == Tree::kRoot) {
        view_ = View::kMedia;
        return;
      }
      // Remembered so that going up highlights the directory just left and not the first line.
      const uint32_t left = dir_;
      dir_ = tree.dirs()[dir_].parent;
      RefreshLines();
      SelectLine(true, left);
      return;
    }
    if (KeyUpper(key) == 'S' || KeyUpper(key) == 'N') {
      tree_order_ = KeyUpper(key) == 'S' ? TreeOrder::kSize : TreeOrder::kName;
      RefreshLines();
      tree_cursor_ = {};
    }
  }

  // Moves the highlight to the line of that kind and index; both are needed, since directory 3 and
  // file 3 are different things. Without a match the selection stays where it was. Clamp then
  // scrolls it into view, so tree_lines_ must be up to date before the call.
  void SelectLine(bool is_dir, uint32_t index) {
    for (size_t i = 0; i < tree_lines_.size(); ++i) {
      if (tree_lines_[i].is_dir == is_dir && tree_lines_[i].index == index) {
        tree_cursor_.selected = static_cast<int>(i);
        break;
      }
    }
    tree_cursor_.Clamp(static_cast<int>(tree_lines_.size()));
  }

  // The label with a colon, put in front of a path that begins with '/', as in "LABEL:/a/b".
  std::string MediumTitle() const {
    const ShelfMedium& m = shelf_.media()[medium_];
    return ShownCp437(m.label) + ":";
  }

  void DrawTree() {
    const Tree& tree = loaded_->tree;
    ListScreen s;
    const std::string path = ShownUtf8(tree.PathOf(dir_));
    s.title = ListCell(MediumTitle() + path, kScreenCols);
    s.header = ListCell(tree_order_ == TreeOrder::kSize ? "Name (by size)" : "Name (by name)", 52) +
               " " + ListCell("Files", 10, true) + " " + ListCell("Bytes", 15, true);
    std::vector<ListLine> lines;
    for (const TreeLine& l : tree_lines_) {
      if (l.is_dir) {
        const TreeDir& d = tree.dirs()[l.index];
        lines.push_back({ListCell(ShownUtf8(d.name) + "/", 52) + " " +
                             ListCell(GroupedNumber(d.file_total), 10, true) + " " +
                             ListCell(GroupedNumber(d.byte_total), 15, true),
                         ListLineKind::kAlternate});
      } else {
        const TreeFile& f = tree.files()[l.index];
        // A name from the index is UTF-8, one from the record is code page 437; the wrong
        // converter would garble letters outside ASCII.
        const bool from_row = loaded_->files[f.entry].name.has_value();
        lines.push_back({ListCell(from_row ? ShownUtf8(f.name) : ShownCp437(f.name), 52) + " " +
                             ListCell("", 10) + " " + ListCell(GroupedNumber(f.size), 15, true),
                         ListLineKind::kNormal});
      }
    }
    const TreeDir& here = tree.dirs()[dir_];
    if (message_.empty()) {
      message_ = GroupedNumber(here.file_total) + " files, " + GroupedNumber(here.byte_total) +
                 " bytes" + (loaded_->indexed ? "" : "  (no index: short names)");
    }
    s.message = message_;
    s.error = error_;
    s.keys = {{"Enter", "open"}, {"Bksp", "up"},  {"s", "by size"}, {"n", "by name"},
              {"/", "search"},   {"r", "reload"}, {"q", "quit"}};
    DrawList(Screen(), s, lines, tree_cursor_);
  }

  // ---- A file ----
  void OpenFile() {
    // Builds the page's lines once, from file_ and medium_; DrawFile only repaints them, so a new
    // field is added here.
    view_ = View::kFile;
    file_cursor_ = {};
    file_lines_.clear();
    const MediumFile& f = loaded_->files[file_];
    const ShelfMedium& m = shelf_.media()[medium_];
    const ShelfCatalog& c = shelf_.catalogs()[m.catalog];
    auto add = [&](std::string text, ListLineKind kind = ListLineKind::kNormal) {
      file_lines_.push_back({std::move(text), kind});
    };
    auto field = [&](std::string_view name, std::string value) { add(ListCell(name, 14) + value); };
    const uint8_t* r = f.image;
    field("Medium", ShownCp437(m.label) + "  (" + KindName(m.kind) + ")");
    field("Catalog", ShownUtf8(c.dta_path));
    if (f.name) field("Path", ShownUtf8(f.name->path));
    field("FileName", ShownCp437(Field(r, dta::kFileName, dta::kFileNameMax)));
    field("DirName", ShownCp437(Field(r, dta::kDirName, dta::kDirNameMax)));
    field("ArchiveName", ShownCp437(Field(r, dta::kArchiveName, dta::kArchiveNameMax)));
    // The record's size is read as 32 bits and shown unsigned, so a file of 3,000,000,000 bytes
    // does not appear negative.
    field("FileSize", GroupedNumber(static_cast<uint32_t>(LoadI32(r + dta::kFileSize))));
    field("FileStamp", printout::StampText(LoadI32(r + dta::kFileStamp)));
    field("Attribute", std::to_string(r[dta::kAttribute]));
    field("Description", ShownCp437(Field(r, dta::kDescription, dta::kDescriptionMax)));
    // These values exist only where the index has a row for the file.
    if (f.name) {
      field("Bytes", GroupedNumber(f.name->size));
      field("Modified", TimeText(f.name->mtime));
      if (f.name->tape_file) field("Tape file", std::to_string(*f.name->tape_file));
    }
    // Positions in the shelf's media.
    const std::vector<size_t> copies = shelf_.CopiesOf(r);
    add("");
    add("Copies on " + std::to_string(copies.size()) +
            (copies.size() == 1 ? " medium:" : " media:"),
        ListLineKind::kAlternate);
    for (size_t at : copies) {
      const ShelfMedium& cm = shelf_.media()[at];
      add("  " + ListCell(ShownCp437(cm.label), 11) + "  " + ListCell(KindName(cm.kind), 8) + "  " +
          ShownUtf8(shelf_.catalogs()[cm.catalog].dta_path));
    }
    add("");
    add("Restore with:", ListLineKind::kAlternate);
    // A message, not a name: its '\' stay single, as typed.
    const std::string command = Utf8NameToCp437(ShownText(RestoreCommand()));
    // Wrapped, not cut, so that the whole command can be read: 200 characters give pieces of 78,
    // 78 and 44, each behind two blanks.
    for (size_t at = 0; at < command.size(); at += kScreenCols - 2)
      add("  " + command.substr(at, kScreenCols - 2));
  }

  // The kxrestore command that selects this one file on its medium: its
  // full path where the index has it, else its directory and name.
  std::string RestoreCommand() const {
    const MediumFile& f = loaded_->files[file_];
    const ShelfMedium& m = shelf_.media()[medium_];
    // Filled like a parsed selection and turned back into arguments by SelectionArgs, then into
    // one line by ShellLine.
    find::Selection s;
    s.program = "kxrestore";
    if (f.name) {
      std::string pattern;
      for (char ch : f.name->path) {
        // The path is used as a pattern, so its special characters get a backslash and match only
        // themselves: "a[1].txt" becomes "a\[1].txt".
        if (ch == '*' || ch == '?' || ch == '[' || ch == '\\') pattern.push_back('\\');
        pattern.push_back(ch);
      }
      s.paths.push_back(pattern);
    } else {
      std::string name = ShortName(f.image);
      // A mask without a dot would also take names with an extension.
      if (name.find('.') == std::string::npos) name.push_back('.');
      s.masks.push_back(name);
      s.typed_masks.push_back(Cp437ToUtf8(name));
      // The directory narrows the mask, as the same short name may occur in several directories of
      // the medium.
      s.dirs.push_back(Field(f.image, dta::kDirName, dta::kDirNameMax));
    }
    std::vector<std::string> words{"kxrestore"};
    for (std::string& a :
         find::SelectionArgs(s, {shelf_.catalogs()[m.catalog].dta_path}, {Cp437ToUtf8(m.label)}))
      words.push_back(std::move(a));
    return printout::ShellLine(words);
  }

  void FileKey(KeyCode key) {
    if (file_cursor_.HandleKey(key, static_cast<int>(file_lines_.size()))) return;
    // Opening a file leaves the tree's cursor alone, so the file is still highlighted on return.
    if (key == kKeyBackspace || key == kKeyLeft) view_ = View::kTree;
  }

  void DrawFile() {
    const Tree& tree = loaded_->tree;
    ListScreen s;
    std::string name;
    // file_ is an entry number, not a position in the tree's file vector, so the node with its
    // directory has to be looked up.
    for (const TreeFile& f : tree.files())
      if (f.entry == file_) {
        const bool from_row = loaded_->files[file_].name.has_value();
        name = tree.PathOf(f.dir);
        // The root's path is already "/", and adding another would show "//name".
        if (name != "/") name += "/";
        name = ShownUtf8(name) + (from_row ? ShownUtf8(f.name) : ShownCp437(f.name));
        break;
      }
    s.title = ListCell(MediumTitle() + name, kScreenCols);
    s.header = "File";
    s.message = message_;
    s.error = error_;
    s.keys = {{"Bksp", "back"}, {"/", "search"}, {"r", "reload"}, {"q", "quit"}};
    DrawList(Screen(), s, file_lines_, file_cursor_);
  }

  // ---- Search ----
  // Reads the search on the message line; false when left with Esc.
  bool ReadSearch(std::string& typed) {
    for (;;) {
      ScreenBuffer& b = Screen();
      b.ClearRect(1, kListMessageRow, kScreenCols, kListMessageRow, kAttrLightGrey);
      const std::string shown = "Search: " + typed;
      // A long search shows its end, where typing goes on; the cursor column is held at the right
      // edge to match.
      b.WriteAt(kListMessageRow, 1, ListCell(shown, kScreenCols - 1), kAttrWhite);
      b.SetCursor(CursorState{std::min<int>(static_cast<int>(shown.size()) + 1, kScreenCols),
                              kListMessageRow, 6, 7, true});
      const KeyCode key = WaitKey();
      if (key == kKeyEsc) {
        b.HideCursor();
        return false;
      }
      if (key == kKeyEnter) {
        b.HideCursor();
        return true;
      }
      if (key == kKeyBackspace) {
        // The typed text is in code page 437, one byte a character, so dropping one byte drops one
        // character.
        if (!typed.empty()) typed.pop_back();
      } else if (KeyChar(key) >= 0x20) {
        // Characters below a blank are ignored.
        typed.push_back(static_cast<char>(KeyChar(key)));
      }
    }
  }

  void Search() {
    std::string typed;
    // Esc and an empty line both leave the view and the last hits as they were.
    if (!ReadSearch(typed) || typed.empty()) return;
    std::vector<std::string> paths;
    for (const ShelfCatalog& c : shelf_.catalogs()) paths.push_back(c.dta_path);
    find::Selection sel;
    sel.program = kProgram;
    try {
      // A search the parser refuses throws before hits_ or view_ is touched, so only the message
      // changes.
      find::ParseSelection(SearchArgs(Cp437ToUtf8(typed), paths), {}, {}, sel);
    } catch (const find::UsageFault& f) {
      message_ = ShownUtf8(f.message);
      error_ = true;
      return;
    }
    find::Filter filter(sel);
    const find::NameScan scan(sel);
    find::Found found;
    found.catalogs.reserve(sel.catalogs.size());
    std::ostringstream err;
    for (size_t i = 0; i < sel.catalogs.size(); ++i) {
      // A failed scan ends the search, but hits found so far are still listed, with the scan's
      // text from `err` as the message.
      if (!find::Scan(filter, scan, sel.catalogs[i], found, nullptr, err)) break;
    }
    std::vector<uint32_t> rank(found.media.size());
    // Each medium's rank is its own position, so the hits follow the order in which the media were
    // found.
    for (uint32_t i = 0; i < rank.size(); ++i) rank[i] = i;
    hits_.clear();
    for (uint32_t h : find::HitsInOrder(found, rank)) {
      const find::Hit& hit = found.hits[h];
      SearchHit out;
      // JumpTo looks this number up in the shelf, so the paths above have to be passed in the
      // order of shelf_.catalogs().
      out.catalog = found.media[hit.medium].catalog;
      std::memcpy(out.image.data(), hit.image, kDtaRecordSize);
      // A negative number means the hit has no name from the index; DrawHits then builds the path
      // from the record.
      if (hit.name >= 0) out.name = found.names[static_cast<size_t>(hit.name)];
      hits_.push_back(std::move(out));
    }
    search_ = typed;
    hits_cursor_ = {};
    // A search started from the hits keeps the earlier view, so that Backspace does not lead back
    // to the hits themselves.
    if (view_ != View::kHits) before_search_ = view_;
    view_ = View::kHits;
    // kxfind's note on a mask without '.' that found nothing.
    if (hits_.empty()) find::NoteMasksWithoutDot(sel, filter, err);
    std::string problem = err.str();
    // The program name and ": " in front suit standard error, not the message line, and are cut
    // off.
    if (problem.rfind(std::string(kProgram) + ": ", 0) == 0) problem.erase(0, kProgram.size() + 2);
    if (!problem.empty()) {
      // Only the first line fits; without a line break find() gives npos and the whole text is
      // taken.
      message_ = ShownUtf8(problem.substr(0, problem.find('\n')));
      error_ = true;
    }
  }

  void HitsKey(KeyCode key) {
    const int count = static_cast<int>(hits_.size());
    if (hits_cursor_.HandleKey(key, count)) return;
    if (key == kKeyBackspace || key == kKeyLeft) {
      view_ = before_search_ == View::kHits ? View::kMedia : before_search_;
      // The tree and file views read through loaded_, so without an open medium the media list is
      // the place to return to.
      if ((view_ == View::kTree || view_ == View::kFile) && !loaded_) view_ = View::kMedia;
      return;
    }
    if (key == kKeyEnter && count > 0) JumpTo(hits_[static_cast<size_t>(hits_cursor_.selected)]);
  }

  // Opens the hit's medium and highlights it in its directory.
  void JumpTo(const SearchHit& hit) {
    // The medium is found by catalog and by the volume label inside the record, as the hit keeps
    // no position in the shelf's media.
    const std::optional<size_t> m =
        shelf_.MediumOf(hit.catalog, find::MakeLabelKey(hit.image.data() + dta::kVolumeLabel));
    if (m) {
      OpenMedium(*m);
      for (const TreeFile& f : loaded_->tree.files()) {
        // The whole record is compared, so a file that merely shares the name does not match; the
        // first equal record is taken.
        if (std::memcmp(loaded_->files[f.entry].image, hit.image.data(), kDtaRecordSize) != 0)
          continue;
        dir_ = f.dir;
        // The lines of the file's directory have to be in place before SelectLine can search them.
        RefreshLines();
        tree_cursor_ = {};
        // SelectLine wants the position in the tree's file vector, which the address difference
        // gives; this needs `f` to be a reference.
        SelectLine(false, static_cast<uint32_t>(&f - loaded_->tree.files().data()));
        return;
      }
    }
    // OpenMedium may already have switched to the tree.
    view_ = View::kHits;
    message_ = "Not in the catalog as opened: r reloads";
    error_ = true;
  }

  void DrawHits() {
    ListScreen s;
    s.title = ListCell("Search: " + search_, kScreenCols);
    s.header =
        ListCell("Label", 11) + " " + ListCell("Path", 51) + " " + ListCell("Bytes", 15, true);
    std::vector<ListLine> lines;
    for (const SearchHit& h : hits_) {
      const uint8_t* r = h.image.data();
      std::string path;
      if (h.name) {
        path = ShownUtf8(h.name->path);
      } else {
        const std::string dir = Field(r, dta::kDirName, dta::kDirNameMax);
        // The separator is added unless the directory ends in one: "\DOS" gives "\DOS\NAME", while
        // "\" gives "\NAME".
        path = ShownCp437(dir) + (!dir.empty() && dir.back() == '\\' ? "" : "\\") +
               ShownCp437(ShortName(r));
      }
      // The index's size is preferred; the record's own field holds just 32 bits and is read
      // unsigned.
      const uint64_t bytes =
          h.name ? h.name->size : static_cast<uint32_t>(LoadI32(r + dta::kFileSize));
      lines.push_back({ListCell(ShownCp437(Field(r, dta::kVolumeLabel, dta::kVolumeLabelMax)), 11) +
                           " " + ListCell(path, 51) + " " +
                           ListCell(GroupedNumber(bytes), 15, true),
                       ListLineKind::kNormal});
    }
    if (message_.empty())
      message_ = lines.empty() ? "No hits" : std::to_string(lines.size()) + " hits";
    s.message = message_;
    s.error = error_;
    s.keys = {{"Enter", "show in its tree"},
              {"Bksp", "back"},
              {"/", "search"},
              {"r", "reload"},
              {"q", "quit"}};
    DrawList(Screen(), s, lines, hits_cursor_);
  }

  void Draw() {
    switch (view_) {
      case View::kMedia:
        DrawMedia();
        break;
      case View::kTree:
        DrawTree();
        break;
      case View::kFile:
        DrawFile();
        break;
      case View::kHits:
        DrawHits();
        break;
    }
  }

  // Kept as given, because each reload opens the same names again.
  std::vector<std::string> names_;
  Shelf shelf_;
  View view_ = View::kMedia;
  // Where Backspace leads from the hits.
  View before_search_ = View::kMedia;
  std::string message_;
  bool error_ = false;
  // The media list.
  std::vector<size_t> order_;
  MediaSort sort_ = MediaSort::kLabel;
  bool descending_ = false;
  ListCursor media_cursor_;
  // The open medium.
  std::optional<MediumFiles> loaded_;
  // A position in shelf_.media(), good until the shelf is replaced.
  size_t medium_ = 0;
  // A position in the open tree's dirs(); OpenMedium sets it back to the root, since another tree
  // numbers its directories differently.
  uint32_t dir_ = Tree::kRoot;
  TreeOrder tree_order_ = TreeOrder::kSize;
  std::vector<TreeLine> tree_lines_;
  ListCursor tree_cursor_;
  // The file shown.
  uint32_t file_ = 0;
  std::vector<ListLine> file_lines_;
  ListCursor file_cursor_;
  // The last search.
  std::string search_;
  std::vector<SearchHit> hits_;
  ListCursor hits_cursor_;
};

// Options whose value is the next word. The match is exact, so a form such as "--dir=X" takes no
// further word. An option missing here would have its value read as a mask or path.
bool TakesValue(std::string_view word) {
  static constexpr std::string_view kValued[] = {"--dir",   "--label",    "--path",    "--newer",
                                                 "--older", "--min-size", "--max-size"};
  return std::find(std::begin(kValued), std::end(kValued), word) != std::end(kValued);
}

}  // namespace

std::string_view HelpText() { return kHelp; }

// Sorts the typed words into options, paths and masks and puts them in the order the parser is
// given. With catalog c.dta, "*.bak docs/x --dir OLD" becomes: --path docs/x --dir OLD c.dta --
// *.bak.
std::vector<std::string> SearchArgs(std::string_view typed,
                                    const std::vector<std::string>& catalogs) {
  std::vector<std::string> words;
  // Split at white space only; quotes have no meaning.
  std::istringstream in{std::string(typed)};
  for (std::string w; in >> w;) words.push_back(w);
  std::vector<std::string> options, masks;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w.size() > 1 && w[0] == '-') {
      options.push_back(w);
      // The value is taken along unseen, so a '/' or a leading '-' in it does not make it a path
      // or an option. An option at the end of the line goes without a value.
      if (TakesValue(w) && i + 1 < words.size()) options.push_back(words[++i]);
    } else if (w.find('/') != std::string::npos) {
      options.insert(options.end(), {"--path", w});
    } else {
      masks.push_back(w);
    }
  }
  std::vector<std::string> args = options;
  args.insert(args.end(), catalogs.begin(), catalogs.end());
  // Separates the catalogs from the masks, which are both bare words.
  args.push_back("--");
  args.insert(args.end(), masks.begin(), masks.end());
  return args;
}

void Browse(const std::vector<std::string>& names) {
  Browser browser(names);
  browser.Run();
  // The browser's screen is not left behind on the normal one.
  Screen().ClearRect(1, 1, kScreenCols, kScreenRows, kAttrLightGrey);
}

}  // namespace kxp::browse
