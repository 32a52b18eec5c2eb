// The full-screen back end: draws the 80x25 buffer at the terminal's
// top-left through ncursesw and reads keys decoded by terminfo.
#define NCURSES_WIDECHAR 1
#include "ui/terminal_curses.h"

#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/cp437.h"

namespace kxp {
namespace {

// What a signal handler needs to give the terminal back: the reset
// sequence (attributes off, cursor normal, keypad off, normal screen) and
// the terminal modes from before curses started. Written once at start.
char g_reset_seq[512];
// Stays below the size of g_reset_seq, and counts only whole sequences.
size_t g_reset_len = 0;
struct termios g_saved_modes;
bool g_have_modes = false;
// Nonzero while curses holds the terminal. Suspend clears it, so the exit and signal handlers
// leave the modes alone while a child program runs.
volatile sig_atomic_t g_curses_active = 0;

void AppendCapability(const char* name) {
  char* s = tigetstr(const_cast<char*>(name));
  // tigetstr gives null for a capability the terminal lacks and -1 for a name that is not a string
  // capability.
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return;
  size_t n = std::strlen(s);
  // A sequence that does not fit is left out whole, since half an escape sequence would garble the
  // terminal.
  if (g_reset_len + n >= sizeof g_reset_seq) return;
  std::memcpy(g_reset_seq + g_reset_len, s, n);
  g_reset_len += n;
}

// Uses write and tcsetattr with data prepared in advance, because endwin may not be called from a
// signal handler. The signal is blocked while its handler runs, so the one raised at the end takes
// its default action on return and the parent sees the true cause of death.
extern "C" void LeaveOnSignal(int sig) {
  if (g_curses_active) {
    ssize_t ignored = ::write(STDOUT_FILENO, g_reset_seq, g_reset_len);
    (void)ignored;
    if (g_have_modes) ::tcsetattr(STDIN_FILENO, TCSANOW, &g_saved_modes);
    g_curses_active = 0;
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Covers exit() called while curses is still active; after Close or Suspend the flag is clear and
// nothing happens.
extern "C" void LeaveAtExit() {
  if (g_curses_active) {
    g_curses_active = 0;
    endwin();
  }
}

void InstallLeaveHandlers() {
  // Handlers belong to the process, not to one device object, and a second atexit call would
  // register the function twice.
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = LeaveOnSignal;
  sigemptyset(&sa.sa_mask);
  // The crash signals too (an abort from std::terminate, a bad access): the
  // terminal is given back before the default action ends the program.
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
    sigaction(sig, &sa, nullptr);
  std::atexit(LeaveAtExit);
}

// PC colour number (0..7: black, blue, green, cyan, red, magenta, brown,
// light grey) to curses colour.
constexpr short kPcToCurses[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                  COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// Searches only the upper half of the code page, since Fetch handles characters below 0x80 itself.
std::optional<unsigned char> UnicodeToCp437(wint_t ch) {
  for (int c = 0x80; c <= 0xFF; ++c)
    if (Cp437ToUnicode(static_cast<unsigned char>(c)) == ch) return static_cast<unsigned char>(c);
  return std::nullopt;
}

std::optional<KeyCode> FunctionKey(wint_t k) {
  switch (k) {
    case KEY_UP:
      return kKeyUp;
    case KEY_DOWN:
      return kKeyDown;
    case KEY_LEFT:
      return kKeyLeft;
    case KEY_RIGHT:
      return kKeyRight;
    case KEY_HOME:
    // Some terminals report Home and End as Find and Select.
    case KEY_FIND:
      return kKeyHome;
    case KEY_END:
    case KEY_SELECT:
      return kKeyEnd;
    case KEY_PPAGE:
      return kKeyPgUp;
    case KEY_NPAGE:
      return kKeyPgDn;
    case KEY_DC:
      return kKeyDelete;
    case KEY_IC:
      return kKeyInsert;
    case KEY_BACKSPACE:
      return kKeyBackspace;
    case KEY_ENTER:
      return kKeyEnter;
    case KEY_BTAB:
      return static_cast<KeyCode>(0x0F00);
    default:
      break;
  }
  // The number goes in the high byte and the low byte stays zero: F1 gives 0x3B00 and F10 gives
  // 0x4400.
  if (k >= static_cast<wint_t>(KEY_F(1)) && k <= static_cast<wint_t>(KEY_F(10)))
    return static_cast<KeyCode>((0x3B + (k - KEY_F(1))) << 8);
  return std::nullopt;
}

constexpr char kTooSmall[] = " Terminal too small: 80x25 needed ";

// One object plays all four roles because drawing, keys and the bell share one curses screen and
// the same suspended and closed states. Start must succeed first; Suspend and Resume may then
// alternate until Close, which is final.
class CursesDevices : public HostDevices, public Terminal, public KeySource, public TonePlayer {
 public:
  ~CursesDevices() override { LeaveCurses(); }

  bool Start() {
    // The locale must be set before curses starts, or wide characters are not drawn properly. A
    // locale that is not UTF-8 is replaced by C.UTF-8.
    std::setlocale(LC_CTYPE, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
    // Taken before newterm, which changes the modes.
    g_have_modes = ::tcgetattr(STDIN_FILENO, &g_saved_modes) == 0;
    // Unlike initscr, which ends the program on failure, newterm returns null, so the caller can
    // fall back to line mode.
    screen_ = newterm(nullptr, stdout, stdin);
    if (screen_ == nullptr) return false;
    set_term(screen_);
    raw();  // the break key: Ctrl-C, Ctrl-Z and Ctrl-\ arrive as keys
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    intrflush(stdscr, FALSE);
    // Milliseconds to wait after an Esc byte for the rest of a key sequence; the long curses
    // default would make a lone Esc feel stuck.
    set_escdelay(25);
    curs_set(0);
    cursor_shown_ = false;
    if (has_colors()) {
      start_color();
      colours_ = true;
      colours16_ = COLORS >= 16;
    }
    // The sequences can be looked up only once newterm has loaded the terminal description. They
    // are complete before the handlers go in and the active flag is set.
    g_reset_len = 0;
    for (const char* cap : {"sgr0", "cnorm", "rmkx", "rmcup"}) AppendCapability(cap);
    InstallLeaveHandlers();
    g_curses_active = 1;
    return true;
  }

  // HostDevices.
  Terminal& terminal() override { return *this; }
  KeySource& keys() override { return *this; }
  TonePlayer& tones() override { return *this; }
  Clock& clock() override { return clock_; }

  // Terminal.
  bool line_mode() const override { return false; }
  // Raw mode already makes Ctrl-C a key; this takes SIGINT over from the
  // handler curses installed, which would end the program.
  void SwitchOffBreak() override { SwitchOffBreakSignal(); }
  void Show(const ScreenBuffer& screen) override {
    // A full copy, so a resize during a key read can repaint without the caller.
    last_ = screen;
    Draw(false);
  }
  void PrintLine(std::string_view) override {}
  void Suspend() override {
    if (suspended_ || closed_) return;
    // Stores the raw modes that reset_prog_mode brings back in Resume.
    def_prog_mode();
    endwin();
    g_curses_active = 0;
    suspended_ = true;
  }
  void Resume(const ScreenBuffer& screen) override {
    if (!suspended_ || closed_) return;
    reset_prog_mode();
    g_curses_active = 1;
    suspended_ = false;
    last_ = screen;
    // The child may have written anywhere, so curses must not rely on its record of what the
    // terminal shows.
    clearok(curscr, TRUE);
    Draw(true);
  }
  void Close(const ScreenBuffer& screen) override {
    if (closed_) return;
    last_ = screen;
    // Comes before the printing, so that the text lands on the normal screen after curses has let
    // go. Blank rows above the last used one are kept as empty lines.
    LeaveCurses();
    // What the program left on the screen stays readable on the normal one.
    int last_row = 0;
    for (int r = 1; r <= kScreenRows; ++r)
      if (!TrimRight(screen.RowText(r)).empty()) last_row = r;
    for (int r = 1; r <= last_row; ++r) {
      std::string line = RowAsUtf8(screen, r);
      line.push_back('\n');
      std::fwrite(line.data(), 1, line.size(), stdout);
    }
    std::fflush(stdout);
  }

  // KeySource.
  std::optional<KeyCode> ReadKey() override {
    if (pending_) return std::exchange(pending_, std::nullopt);
    return Fetch(true);
  }
  bool KeyWaiting() override {
    if (pending_) return true;
    // curses can only test for a key by taking it, so the key is kept for the next ReadKey.
    pending_ = Fetch(false);
    return pending_.has_value();
  }
  void DiscardWaiting() override {
    pending_.reset();
    if (!suspended_ && !closed_) flushinp();
  }
  // Nothing is echoed here. Input that ends after some keys gives the partial line; nullopt means
  // that not one key came.
  std::optional<std::string> ReadLine() override {
    std::string line;
    bool any = false;
    while (std::optional<KeyCode> k = ReadKey()) {
      any = true;
      if (*k == kKeyEnter) return line;
      if (*k == kKeyBackspace) {
        if (!line.empty()) line.pop_back();
      } else if (KeyChar(*k) >= 0x20) {
        line.push_back(static_cast<char>(KeyChar(*k)));
      }
    }
    if (!any) return std::nullopt;
    return line;
  }

  // TonePlayer: the terminal bell, then the tone's length as a pause.
  void Tone(int, int ms) override {
    if (!suspended_ && !closed_) beep();
    // The pause is kept even when the bell is skipped, so timing does not depend on the terminal's
    // state.
    clock_.Delay(ms);
  }

 private:
  void LeaveCurses() {
    // Makes repeated calls harmless, such as the destructor after Close, and covers a Start that
    // failed before there was a screen.
    if (closed_ || screen_ == nullptr) return;
    closed_ = true;
    if (!suspended_) endwin();
    g_curses_active = 0;
    delscreen(screen_);
    screen_ = nullptr;
  }

  // Pairs are made on first use and remembered, starting at 1 because pair 0 is the terminal's
  // default. Once the pairs run out, new combinations are stored as 0 and show in default colours.
  short PairFor(short fg, short bg) {
    int key = fg * 256 + bg;
    auto it = pairs_.find(key);
    if (it != pairs_.end()) return it->second;
    short pair = 0;
    if (next_pair_ < COLOR_PAIRS && next_pair_ < 32767) {
      pair = static_cast<short>(next_pair_++);
      init_pair(pair, fg, bg);
    }
    pairs_[key] = pair;
    return pair;
  }

  // Splits the PC attribute: 79 (0x4F) is foreground 15 on background 4 without blink. With 16
  // colours that becomes curses colour 15 on red; with 8, bold white on red; without colour, bold
  // and reversed.
  void PutCell(int row, int col, Cell cell, bool reverse = false) {
    int fg = cell.attr & 15;
    int bg = (cell.attr >> 4) & 7;
    attr_t attrs = A_NORMAL;
    short pair = 0;
    if (colours_) {
      short cfg = kPcToCurses[fg & 7];
      if (fg >= 8) {
        if (colours16_)
          cfg = static_cast<short>(cfg + 8);
        else
          attrs |= A_BOLD;
      }
      pair = PairFor(cfg, kPcToCurses[bg]);
    } else {
      if (fg >= 8) attrs |= A_BOLD;
      if (bg != 0) attrs |= A_REVERSE;
    }
    if (cell.attr & 0x80) attrs |= A_BLINK;
    if (reverse) attrs |= A_REVERSE;
    wchar_t wc[2] = {static_cast<wchar_t>(Cp437ToUnicode(cell.ch)), 0};
    cchar_t cc;
    setcchar(&cc, wc, attrs, pair, nullptr);
    mvwadd_wch(stdscr, row - 1, col - 1, &cc);  // ERR at the lower-right corner is harmless
  }

  void Draw(bool all) {
    if (suspended_ || closed_) return;
    int rows = LINES < kScreenRows ? LINES : kScreenRows;
    int cols = COLS < kScreenCols ? COLS : kScreenCols;
    bool too_small = LINES < kScreenRows || COLS < kScreenCols;
    // The notice covers cells that shown_ records as screen content, so comparing against it would
    // leave parts of the notice behind.
    if (too_small) all = true;
    for (int r = 1; r <= rows; ++r) {
      for (int c = 1; c <= cols; ++c) {
        Cell cell = last_.at(r, c);
        Cell& seen = shown_[(r - 1) * kScreenCols + (c - 1)];
        if (all || !shown_valid_ || !(seen == cell)) {
          PutCell(r, c, cell);
          seen = cell;
        }
      }
    }
    // Staying invalid while too small forces a full repaint once the terminal has grown.
    shown_valid_ = !too_small;
    if (too_small && rows >= 1) {
      for (int c = 1; c <= cols && c <= static_cast<int>(sizeof kTooSmall) - 1; ++c)
        PutCell(rows, c, Cell{static_cast<unsigned char>(kTooSmall[c - 1]), kAttrLightGrey}, true);
    }
    const CursorState& cur = last_.cursor();
    // On a small terminal the last row holds the notice, so the cursor is hidden there.
    bool show = cur.visible && cur.row <= (too_small ? rows - 1 : rows) && cur.col <= cols;
    // Must follow the cell output, which moves the curses cursor along with it.
    if (show) move(cur.row - 1, cur.col - 1);
    if (show != cursor_shown_) {
      curs_set(show ? 1 : 0);
      cursor_shown_ = show;
    }
    wnoutrefresh(stdscr);
    doupdate();
  }

  void Redraw() {
    // Also wipes the area outside 80x25, which Draw never touches.
    clear();
    shown_valid_ = false;
    Draw(true);
  }

  // One key. `wait`: block until there is one. nullopt without `wait` when
  // none is waiting, and always when the input has ended.
  std::optional<KeyCode> Fetch(bool wait) {
    if (suspended_ || closed_) return std::nullopt;
    // The setting stays with the window, so each call sets it again for its own kind of read.
    nodelay(stdscr, wait ? FALSE : TRUE);
    int errors = 0;
    for (;;) {
      wint_t ch = 0;
      int rc = wget_wch(stdscr, &ch);
      if (rc == ERR) {
        if (!wait) return std::nullopt;
        // A blocking read fails on a signal, or for good on a closed input.
        struct pollfd p = {STDIN_FILENO, POLLIN, 0};
        // A hang-up or error on the input ends the read at once. Otherwise it is retried, and the
        // 1001st failure in a row counts as the end, so a dead input cannot loop forever.
        if ((::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) ||
            ++errors > 1000)
          return std::nullopt;
        continue;
      }
      errors = 0;
      if (rc == KEY_CODE_YES) {
        if (ch == KEY_RESIZE) {
          // A resize is not a key: the last shown buffer is repainted and the read goes on.
          Redraw();
          continue;
        }
        if (std::optional<KeyCode> k = FunctionKey(ch)) return k;
        continue;  // a key the PC does not have
      }
      if (ch < 0x80) return KeyForByte(static_cast<unsigned char>(ch));
      // For example, U+2552 comes back as byte 0xD5.
      if (std::optional<unsigned char> b = UnicodeToCp437(ch)) return static_cast<KeyCode>(*b);
      return kKeyUnmappedChar;
    }
  }

  SCREEN* screen_ = nullptr;
  HostClock clock_;
  ScreenBuffer last_;
  // What was last painted in each cell; it counts only while shown_valid_ is true.
  std::array<Cell, kScreenCols * kScreenRows> shown_{};
  bool shown_valid_ = false;
  bool cursor_shown_ = false;
  bool colours_ = false;
  bool colours16_ = false;
  bool suspended_ = false;
  bool closed_ = false;
  int next_pair_ = 1;
  std::map<int, short> pairs_;
  std::optional<KeyCode> pending_;
};

}  // namespace

std::unique_ptr<HostDevices> OpenCursesDevices() {
  auto devices = std::make_unique<CursesDevices>();
  // Destroying the device is harmless here, as its screen_ is still null.
  if (!devices->Start()) return nullptr;
  return devices;
}

}  // namespace kxp
