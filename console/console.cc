/*
 * Keeps the state of one console per process and offers screen, key, sound and stop routines on
 * top of exchangeable devices. Output goes into a ScreenBuffer; a full-screen terminal is shown
 * that buffer, while line mode prints each message row once, when the program moves past it or
 * waits. FatalStop ends a run by throwing ProgramEnd, which RunConsoleProgram turns into an exit
 * code and text on standard error. That function also sets the order of a run: attach, body,
 * close, detach. The state is global and has no locking.
 */
#include "console/console.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>

#include "platform/cp437.h"
#include "platform/hostfs.h"
#include "platform/shown_text.h"

namespace kxp {
namespace {

constexpr char kShade[] = "\xB0\xB0\xB0\xB1\xB1\xB1\xB2\xB2\xB2";
constexpr char kShadeMirrored[] = "\xB2\xB2\xB2\xB1\xB1\xB1\xB0\xB0\xB0";
constexpr size_t kTypeAheadSize = 15;

// Devices of a console nobody attached (a library test that reaches
// FatalStop): no display, no keys, no sound.
class NullTerminal : public Terminal {
 public:
  bool line_mode() const override { return false; }
  void SwitchOffBreak() override {}
  void Show(const ScreenBuffer&) override {}
  void PrintLine(std::string_view) override {}
  void Suspend() override {}
  void Resume(const ScreenBuffer&) override {}
  void Close(const ScreenBuffer&) override {}
};
class NullKeys : public KeySource {
 public:
  // With no key to deliver, WaitKey on a detached console ends in FatalStop instead of blocking.
  std::optional<KeyCode> ReadKey() override { return std::nullopt; }
  bool KeyWaiting() override { return false; }
  void DiscardWaiting() override {}
  std::optional<std::string> ReadLine() override { return std::nullopt; }
};
class NullTones : public TonePlayer {
 public:
  void Tone(int, int) override {}
};
class NullClock : public Clock {
 public:
  LocalTime Now() override { return {}; }
  void Delay(int) override {}
};

struct Globals {
  NullTerminal null_terminal;
  NullKeys null_keys;
  NullTones null_tones;
  NullClock null_clock;
  // The device pointers are never null: they start at the null devices of this object, and
  // AttachConsole falls back to the same ones.
  ConsoleDevices devices{&null_terminal, &null_keys, &null_tones, &null_clock};
  ConsoleState state;
  ScreenBuffer screen;
  std::function<void(const Text&)> stop_routine;
  std::vector<KeyStroke> type_ahead;
  std::vector<std::string> warnings;
  bool in_stop = false;
  int line_batches = 0;  // LineBatch objects alive
};

Globals& G() {
  // Built on first use, so the console routines work even before AttachConsole was called.
  static Globals g;
  return g;
}

// Line mode: the current message row is finished (or waited on): print it
// unless it was printed already.
void FlushCurrentLine() {
  Globals& g = G();
  if (!g.devices.terminal->line_mode() || g.state.current_printed) return;
  int row = g.state.current_line;
  // Rows outside the message area are not printed, such as row 5, where InitScreen starts the
  // count.
  if (row < kMessageTop || row > kMessageBottom) return;
  PrintRow(row, kMessageLeft, kMessageRight);
  g.state.current_printed = true;
}

// Line mode in a LineBatch: the lines gathered are written, before the
// program waits, sounds or hands the terminal over.
void WriteHeldLines() {
  Globals& g = G();
  if (g.line_batches > 0) g.devices.terminal->HoldLines(true);
}

// Console output at the cursor, also printed in line mode.
void ConsoleWriteLine(std::string_view text) {
  Globals& g = G();
  g.screen.WriteLine(text);
  if (g.devices.terminal->line_mode()) g.devices.terminal->PrintLine(TrimRight(text));
}

void Sound(int hz, int ms) {
  WriteHeldLines();
  Globals& g = G();
  if (!g.state.sound_on) return;
  // The text has to be visible before the tone starts, since a tone may hold the program up.
  RefreshScreen();
  g.devices.tones->Tone(hz, ms);
}

}  // namespace

// ---- Set-up ------------------------------------------------------------------

void AttachConsole(const ConsoleDevices& devices) {
  Globals& g = G();
  // The old terminal must stop holding lines before its pointer is replaced below; afterwards it
  // could no longer be reached.
  if (g.line_batches > 0) g.devices.terminal->HoldLines(false);
  // LineBatch objects may still be alive; their destructors find 0 and leave the new terminal
  // alone.
  g.line_batches = 0;
  g.devices.terminal = devices.terminal ? devices.terminal : &g.null_terminal;
  g.devices.keys = devices.keys ? devices.keys : &g.null_keys;
  g.devices.tones = devices.tones ? devices.tones : &g.null_tones;
  g.devices.clock = devices.clock ? devices.clock : &g.null_clock;
  g.state = ConsoleState{};
  g.screen = ScreenBuffer{};
  g.stop_routine = nullptr;
  g.type_ahead.clear();
  g.warnings.clear();
  g.in_stop = false;
}

void DetachConsole() { AttachConsole({}); }

ConsoleState& Console() { return G().state; }
ScreenBuffer& Screen() { return G().screen; }
bool LineMode() { return G().devices.terminal->line_mode(); }
ConsoleDevices CurrentDevices() { return G().devices; }
LocalTime Now() { return G().devices.clock->Now(); }
void Delay(int ms) {
  WriteHeldLines();
  RefreshScreen();
  G().devices.clock->Delay(ms);
}

// ---- The console routines ---------------------------------------------------

void InitScreen(const ConsoleProgram& program) {
  Globals& g = G();
  // The break key: Ctrl-C becomes an ordinary key. The multitasker's shadow
  // screen and the slow write mode have no meaning on this host.
  g.devices.terminal->SwitchOffBreak();
  // Taken before the program's own colour is set, because RestoreCursor gives this one back at the
  // end.
  g.state.saved_attr = g.screen.text_attr();
  SaveCursor();
  // NextLine steps before it returns a row, so the first message lands on row 6.
  g.state.current_line = 5;
  g.state.stop_row = kStopRowBeforeChoice;
  g.state.current_printed = false;
  g.state.program = program;
  g.screen.Clear();
  if (program.text_attr) g.screen.SetTextAttr(*program.text_attr);
  g.screen.Frame(1, 1, kScreenCols, 4, kAttrCyan);
  g.screen.WriteAt(2, 2, kShade, kAttrCyan);
  g.screen.WriteAt(3, 2, kShade, kAttrCyan);
  g.screen.WriteAt(2, 12, program.title, kAttrLightCyan);
  g.screen.WriteAt(2, 71, kShadeMirrored, kAttrCyan);
  g.screen.WriteAt(3, 71, kShadeMirrored, kAttrCyan);
  RefreshScreen();
}

uint8_t NextLine(uint8_t count) {
  ConsoleState& s = G().state;
  // With 0 the caller goes on writing in the current row, and nothing is printed or scrolled.
  if (count == 0) return static_cast<uint8_t>(s.current_line);
  for (int i = 0; i < count; ++i) {
    // Must come before the step and the scroll, after which the finished text would no longer be
    // in the current row. In line mode a count of 2 therefore also prints the skipped blank row.
    FlushCurrentLine();
    ++s.current_line;
    s.current_printed = false;
    if (s.current_line > kMessageBottom) {
      Screen().ScrollUp(kMessageLeft, kMessageTop, kMessageRight, kMessageBottom,
                        Screen().text_attr());
      // At the bottom the contents move up and the row number stays: a count of 2 there scrolls
      // twice.
      s.current_line = kMessageBottom;
    }
  }
  RefreshScreen();
  return static_cast<uint8_t>(s.current_line);
}

char AskYesNo() {
  int row = G().state.current_line;
  // Written before WaitKey, which in line mode prints the row; the prompt has to be on it by then.
  Screen().WriteAt(row, 74, "[Y/N]", kAttrLightCyan);
  GoodBeep();
  // Keys typed before the question appeared must not answer it.
  DiscardKeys();
  unsigned char c;
  do {
    c = KeyUpper(WaitKey());
  } while (c != 'Y' && c != 'N');
  // Seven blanks from column 72 reach column 78 and so cover the prompt in columns 74 to 78.
  Screen().WriteAt(row, 72, "       ", kAttrLightCyan);
  RefreshScreen();
  return static_cast<char>(c);
}

// Draws no prompt of its own; the caller must have put the question on the screen. Keys other than
// E, N, Q and Y are passed over, and small letters count as capitals.
char ReadAnswer() {
  GoodBeep();
  DiscardKeys();
  unsigned char c;
  do {
    c = KeyUpper(WaitKey());
  } while (c != 'E' && c != 'N' && c != 'Q' && c != 'Y');
  return static_cast<char>(c);
}

void GoodBeep() { Sound(1500, 300); }
void BadBeep() { Sound(200, 300); }

void AlertTune(uint8_t count) {
  if (count == 0) count = 1;
  for (int i = 0; i < count; ++i) {
    Sound(440, 140);
    Sound(550, 140);
    Sound(660, 140);
  }
}

void SaveCursor() {
  Globals& g = G();
  g.state.saved_cursor = g.screen.cursor();
  g.screen.HideCursor();
}

void RestoreCursor() {
  Globals& g = G();
  CursorState c = g.state.saved_cursor;
  // The cursor is shown at the end even if it was hidden when SaveCursor ran.
  c.visible = true;
  g.screen.SetCursor(c);
  g.screen.SetTextAttr(g.state.saved_attr);
}

// ---- Message-line conventions -------------------------------------------------

namespace {

uint8_t TaggedLine(const char* tag, const Text& text, uint8_t attr, uint8_t advance) {
  uint8_t row = NextLine(advance);
  Screen().WriteAt(row, 3, tag, kAttrCyan);
  // The text ends inside the message-area frame.
  Screen().WriteAt(row, 9, text.view().substr(0, kMessageRight - 9 + 1), attr);
  RefreshScreen();
  return row;
}

}  // namespace

uint8_t InfoLine(const Text& text, uint8_t advance) {
  return TaggedLine("INFO: ", text, kAttrLightCyan, advance);
}

uint8_t ErrorLine(const Text& text, uint8_t advance) {
  uint8_t row = TaggedLine("ERR : ", text, kAttrLightRed, advance);
  // Comes after the text is drawn, so that the user can read the reason while it sounds.
  BadBeep();
  return row;
}

char AskQuestion(const Text& question) {
  // Two steps leave a blank row above the question. The question stays in the current row, where
  // AskYesNo adds its prompt.
  uint8_t row = NextLine(2);
  Screen().WriteAt(row, 3, question.view(), kAttrCyan);
  return AskYesNo();
}

void WriteAt(int row, int col, const Text& text, uint8_t attr) {
  Screen().WriteAt(row, col, text.view(), attr);
}

// ---- Keys ----------------------------------------------------------------------

KeyCode WaitKey() {
  // The order matters: the pending row is printed first, then held lines are written, so a prompt
  // is out before the program blocks on the key.
  FlushCurrentLine();
  WriteHeldLines();
  RefreshScreen();
  KeySource* keys = G().devices.keys;
  std::optional<KeyCode> key = keys->ReadKey();
  if (!key) FatalStop("Keyboard input ended");
  // Line mode: "y" and the line end right behind it are one answer, from a
  // script as from a person typing y and Enter.
  if (LineMode() && *key != kKeyEnter) keys->TakeWaitingLineEnd();
  return *key;
}

bool KeyPressed() {
  WriteHeldLines();
  return G().devices.keys->KeyWaiting();
}
void DiscardKeys() { G().devices.keys->DiscardWaiting(); }

Text ReadLineInput(int max_len) {
  FlushCurrentLine();
  WriteHeldLines();
  RefreshScreen();
  std::optional<std::string> line = G().devices.keys->ReadLine();
  if (!line) FatalStop("Keyboard input ended");
  Text t;
  // Input beyond max_len characters is dropped without a message.
  t.assign(*line, max_len);
  return t;
}

void PrintLine(const Text& text) {
  Terminal* t = G().devices.terminal;
  if (t->line_mode()) t->PrintLine(TrimRight(text.view()));
}

void PrintCurrentLine() { FlushCurrentLine(); }

void PrintRow(int row, int col1, int col2) {
  Terminal* t = G().devices.terminal;
  if (t->line_mode()) t->PrintLine(TrimRight(Screen().RowText(row, col1, col2)));
}

void RefreshScreen() {
  Globals& g = G();
  if (!g.devices.terminal->line_mode()) g.devices.terminal->Show(g.screen);
}

LineBatch::LineBatch() {
  Globals& g = G();
  // Only the outermost batch switches holding on, so batches can be nested; the matching
  // destructor switches it off.
  if (g.line_batches++ == 0) g.devices.terminal->HoldLines(true);
}

LineBatch::~LineBatch() {
  Globals& g = G();
  // The count may already be 0 when FatalStop or AttachConsole cleared it. The first test keeps it
  // from going negative.
  if (g.line_batches > 0 && --g.line_batches == 0) g.devices.terminal->HoldLines(false);
}

bool TypeAhead(unsigned char code, uint8_t scan) {
  std::vector<KeyStroke>& buf = G().type_ahead;
  // With 15 keystrokes waiting, a further one is refused and the buffer stays as it was.
  if (buf.size() >= kTypeAheadSize) return false;
  buf.push_back({code, scan});
  return true;
}

std::vector<KeyStroke> TakeTypeAhead() { return std::exchange(G().type_ahead, {}); }

// ---- Child programs and the end -----------------------------------------------

void SuspendConsole() {
  FlushCurrentLine();
  WriteHeldLines();
  RefreshScreen();
  G().devices.terminal->Suspend();
}

void ResumeConsole() {
  Globals& g = G();
  g.devices.terminal->Resume(g.screen);
  // Keys typed while the other program had the terminal must not answer the next question here.
  DiscardKeys();
}

void SetStopRoutine(std::function<void(const Text&)> routine) {
  G().stop_routine = std::move(routine);
}

// An empty text is a normal end and "?" asks for the usage lines, so both exit with 0; other texts
// exit with 1.
int StopExitCode(const Text& text) { return (text.empty() || text == "?") ? 0 : 1; }

void ShowStopText(const Text& text) {
  Globals& g = G();
  FlushCurrentLine();
  // Goes before the cursor move and the colours below, since it sets the saved position and
  // attribute itself.
  RestoreCursor();
  g.screen.GotoXY(1, g.state.stop_row);
  if (text == "?") {
    g.screen.SetTextAttr(kAttrLightCyan);
    GoodBeep();
    for (const std::string& line : g.state.program.usage) ConsoleWriteLine(line);
  } else if (!text.empty()) {
    g.screen.SetTextAttr(kAttrLightRed);
    ConsoleWriteLine(text.view());
    BadBeep();
  }
  RefreshScreen();
}

std::string HostReason(std::string_view dos_path) {
  // Saved first, because later library calls may change errno. The caller must come here straight
  // from the call that failed.
  const int err = errno;
  return HostReason(dos_path, std::strerror(err));
}

std::string HostReason(std::string_view dos_path, std::string_view what) {
  // A path that has no host form is shown as it was given.
  std::string reason = hostfs::ToHostPath(dos_path).value_or(std::string(dos_path));
  reason += ": ";
  reason += what;
  return reason;
}

std::string MissingReason(std::string_view dos_path, bool want_dir) {
  std::optional<hostfs::DirEntry> entry = hostfs::StatEntry(dos_path);
  // Relies on the errno that the failed StatEntry leaves behind, so nothing may come between the
  // two calls.
  if (!entry) return HostReason(dos_path);
  // An entry of the wanted kind does exist, so access is given as the reason. The next line
  // replaces it when a file stands where a directory was wanted, or the reverse.
  int err = EACCES;
  if (entry->is_dir != want_dir) err = want_dir ? ENOTDIR : EISDIR;
  return HostReason(dos_path, std::strerror(err));
}

void FatalStop(const Text& text) { FatalStop(text, std::string()); }

void FatalStop(const Text& text, const std::string& host_reason) {
  FatalStop(text, host_reason, StopExitCode(text));
}

void FatalStop(const Text& text, const std::string& host_reason, int exit_code) {
  Globals& g = G();
  // The copy keeps its value whatever the stop routine does to the object `text` refers to.
  const Text copy = text;
  // The lines gathered so far come before the stop's text, which is
  // printed at once.
  if (g.line_batches > 0) {
    // The LineBatch destructors that run while ProgramEnd unwinds then find 0 and do nothing.
    g.line_batches = 0;
    g.devices.terminal->HoldLines(false);
  }
  // A FatalStop raised by the stop routine finds the flag set, skips the routine and throws at
  // once, which prevents endless recursion. The guard object clears the flag even when the routine
  // throws.
  if (!g.in_stop) {
    struct InStop {
      bool& flag;
      explicit InStop(bool& f) : flag(f) { flag = true; }
      ~InStop() { flag = false; }
    } in_stop(g.in_stop);
    try {
      if (g.stop_routine)
        g.stop_routine(copy);
      else
        ShowStopText(copy);
    } catch (const ProgramEnd&) {
      // A stop inside the stop routine (keyboard gone, say): the first
      // text decides how the program ends.
    }
  }
  // Reached on nested stops as well, so FatalStop never returns to its caller.
  throw ProgramEnd{exit_code, copy.str(), host_reason};
}

void CloseConsole() {
  Globals& g = G();
  FlushCurrentLine();
  WriteHeldLines();
  g.devices.terminal->Close(g.screen);
}

void Warn(const std::string& text) {
  // Kept whole for standard error at the end of the run; the screen row shows only as much as
  // fits.
  G().warnings.push_back(text);
  ErrorLine(Text(Utf8NameToCp437(text).substr(0, kMessageRight - kMessageLeft + 1)));
}

const std::vector<std::string>& Warnings() { return G().warnings; }

int RunConsoleProgram(const char* name, const std::function<void()>& body) {
  // Owns the devices behind the pointers attached below, so it has to live until DetachConsole has
  // dropped them.
  std::unique_ptr<HostDevices> host = OpenHostDevices();
  AttachConsole({&host->terminal(), &host->keys(), &host->tones(), &host->clock()});
  int code = 0;
  std::string failure;
  try {
    body();
  } catch (const ProgramEnd& end) {
    code = end.exit_code;
    failure = end.host_reason;
  } catch (const std::exception& e) {
    failure = e.what();
    code = 1;
  }
  // The terminal is closed before anything goes to standard error, so that the text does not mix
  // with the screen.
  CloseConsole();
  // Copied because DetachConsole clears the list.
  const std::vector<std::string> warnings = G().warnings;
  DetachConsole();
  // Paths and names in them reach the terminal escaped; a stop's reason
  // may be several lines of its own (a hint).
  for (const std::string& w : warnings)
    std::fprintf(stderr, "%s: warning: %s\n", name, ShownText(w).c_str());
  if (!failure.empty()) {
    std::string shown;
    // Escapes each line by itself and puts the line breaks back: for "a\nb" the rounds start at 0
    // and 2, and the second adds the break first. The search result npos ends the loop.
    for (size_t at = 0; at != std::string::npos;) {
      const size_t end = failure.find('\n', at);
      if (at) shown += '\n';
      shown += ShownText(
          std::string_view(failure).substr(at, end == std::string::npos ? end : end - at));
      at = end == std::string::npos ? end : end + 1;
    }
    std::fprintf(stderr, "%s: %s\n", name, shown.c_str());
  }
  return code;
}

}  // namespace kxp
