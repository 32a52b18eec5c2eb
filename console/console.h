// The console: screen layout, message area, prompts, tones and FatalStop,
// the one routine through which every run of KXT and KXE ends.
//
// There is one console per program. It draws into a screen buffer
// (ui/screen.h) that a terminal back end shows; keys, tones and the
// clock come from the devices attached with AttachConsole(). Tests attach
// fakes (console/console_testing.h).
//
// Layout: title box rows 1..4; message-area frame rows 5..22 (drawn by the
// database chooser), message area rows 6..21 columns 2..79; the stop row is
// 5 until the chooser sets it to 23.
//
// Line mode (no full-screen terminal): each message-area row is printed
// once, as plain text, when the program moves past it (NextLine, a stop);
// the row a prompt waits on is printed before the wait; stop texts and the
// usage text are printed as they are written.
#ifndef KXP_CONSOLE_CONSOLE_H_
#define KXP_CONSOLE_CONSOLE_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/text.h"
#include "platform/clock.h"
#include "ui/keyboard.h"
#include "ui/screen.h"
#include "ui/terminal.h"
#include "ui/tone.h"

namespace kxp {

// Thrown by FatalStop after it has shown its text; the program's main()
// catches it, leaves the terminal sane and exits with `exit_code`
// (0 for the normal end and the usage text, 1 for every other message).
struct ProgramEnd {
  int exit_code = 0;
  std::string message;  // the text FatalStop was given
  // The host's reason for a failed file operation (path and system error
  // text); printed as one line on standard error after the final screen.
  std::string host_reason;
};

// Shows `text` at the stop row (the usage text for "?"), beeps, restores the
// cursor and ends the program by throwing ProgramEnd. Never returns.
[[noreturn]] void FatalStop(const Text& text);
// The same, and after the final screen "<program>: <host_reason>" on
// standard error, so that the screen keeps the program's own message and
// the user still learns which file failed and why.
[[noreturn]] void FatalStop(const Text& text, const std::string& host_reason);
// The same with the exit code given (an empty host_reason adds no line): a
// run that ended normally (empty text) but left part of its work undone
// ends with 1.
[[noreturn]] void FatalStop(const Text& text, const std::string& host_reason, int exit_code);

// FatalStop's host_reason for a failed file operation on `dos_path`: its
// host path (the text as given when it has none) and the system's error
// text of errno, which the failed operation left, or `what`.
std::string HostReason(std::string_view dos_path);
std::string HostReason(std::string_view dos_path, std::string_view what);
// The same for a path that failed hostfs::DirExists (`want_dir`) or
// FileExists: why it is not there, or of the wrong kind ("Not a
// directory", "Is a directory", "Permission denied" for a directory that
// cannot be searched).
std::string MissingReason(std::string_view dos_path, bool want_dir);

// ---- Set-up ------------------------------------------------------------------

// The devices the console works with (not owned; they must outlive the
// console's use).
struct ConsoleDevices {
  Terminal* terminal = nullptr;
  KeySource* keys = nullptr;
  TonePlayer* tones = nullptr;
  Clock* clock = nullptr;
};

// What differs between the programs.
struct ConsoleProgram {
  std::string title;               // the title line, written at (2, 12)
  std::vector<std::string> usage;  // the usage text, one entry per line
  // The text attribute InitScreen sets (KXE: 7); nullopt keeps the one found.
  std::optional<uint8_t> text_attr;
};

// Attaches the devices and resets the console state and screen buffer.
void AttachConsole(const ConsoleDevices& devices);
// Forgets the devices (tests); the console then has none.
void DetachConsole();

// Message-area geometry.
constexpr int kMessageTop = 6;
constexpr int kMessageBottom = 21;
constexpr int kMessageLeft = 2;
constexpr int kMessageRight = 79;
constexpr int kStopRowBeforeChoice = 5;
constexpr int kStopRowAfterChoice = 23;

// The console state, one instance per program.
struct ConsoleState {
  uint16_t current_line = 5;            // the message-area row last advanced to
  uint8_t stop_row = 5;                 // where FatalStop writes
  CursorState saved_cursor;             // taken by SaveCursor
  uint8_t saved_attr = kAttrLightGrey;  // the text attribute at start-up
  bool sound_on = true;
  ConsoleProgram program;
  // Line mode: the current line has already been printed (a prompt).
  bool current_printed = false;
};

ConsoleState& Console();
// The screen buffer every Part draws into.
ScreenBuffer& Screen();
// True when the terminal is in line mode (no full-screen display).
bool LineMode();
// The attached devices (null devices when none are attached).
ConsoleDevices CurrentDevices();
// The clock's date and time, and a delay (the display is brought up to
// date first).
LocalTime Now();
void Delay(int ms);

// ---- The console routines ---------------------------------------------------

// Switches off the break key, saves and hides the cursor, sets the current
// line and the stop row to 5, clears the screen and draws the title box.
void InitScreen(const ConsoleProgram& program);

// Advances the current line by `count` rows, scrolling the message area
// (columns 2..79, rows 6..21) when it passes row 21; returns the current
// line. NextLine(0) returns it unchanged.
uint8_t NextLine(uint8_t count);

// KXT: "[Y/N]" at column 74 of the current line, high beep, discard waiting
// keys, wait for Y or N (either case); removes "[Y/N]"; returns 'Y' or 'N'.
char AskYesNo();
// KXE: high beep, discard waiting keys, wait for E, N, Q or Y (either
// case) without drawing; returns the upper-case letter.
char ReadAnswer();

void GoodBeep();                // 1500 Hz, 300 ms
void BadBeep();                 // 200 Hz, 300 ms
void AlertTune(uint8_t count);  // 440, 550, 660 Hz, 140 ms each, count times (0 as 1)

void SaveCursor();     // records position and shape, hides the cursor
void RestoreCursor();  // shows it again with the recorded shape and position,
                       // and gives back the start-up text attribute

// ---- Message-line conventions -------------------------------------------------

// "INFO: " at column 3 in attribute 3 on NextLine(advance), the text at
// column 9 in attribute 11, cut to fit the row. Returns the row.
uint8_t InfoLine(const Text& text, uint8_t advance = 1);
// "ERR : " at column 3 in attribute 3 on NextLine(advance), the text at
// column 9 in attribute 12, then BadBeep(). Returns the row.
uint8_t ErrorLine(const Text& text, uint8_t advance = 1);
// A question at column 3 in attribute 3 on NextLine(2), then AskYesNo().
char AskQuestion(const Text& question);

// Writes text at (row, col) in attr, cut at column 80 (no wrap, no scroll).
void WriteAt(int row, int col, const Text& text, uint8_t attr);

// ---- Keys, for prompts and widgets ------------------------------------------------

// Waits for a key. The display is brought up to date first; in line mode
// the current message row is printed first (once). When the keyboard input
// has ended: FatalStop("Keyboard input ended").
// Line mode: a line end already waiting right behind a key that is not
// itself Enter is read with it (it belongs to that key's answer); a line
// end that arrives later is a key of its own.
KeyCode WaitKey();
// True when a key is waiting.
bool KeyPressed();
// Throws away keys typed ahead (only a terminal keyboard discards).
void DiscardKeys();
// Line mode: prints the current row (the prompt) once and reads one line
// of input, cut to `max_len` characters. The end of input:
// FatalStop("Keyboard input ended").
Text ReadLineInput(int max_len);
// Line mode: prints a line of text at once (widgets use this to show what
// a full screen shows, e.g. the entries of a list). No effect in full screen.
void PrintLine(const Text& text);
// Line mode: prints the current message row now, unless it was printed
// already (WaitKey then does not print it again).
void PrintCurrentLine();
// Line mode: prints row `row` of the screen (columns col1..col2) now.
void PrintRow(int row, int col1 = 1, int col2 = kScreenCols);
// Brings the display up to date with the screen buffer (full screen).
void RefreshScreen();

// The type-ahead buffer (15 keys): keystrokes placed as if typed, for the
// next child program to find. False when full (the key is dropped).
struct KeyStroke {
  unsigned char code = 0;
  uint8_t scan = 0;
};
bool TypeAhead(unsigned char code, uint8_t scan);
// Takes (and empties) the type-ahead buffer.
std::vector<KeyStroke> TakeTypeAhead();

// ---- Child programs and the end -----------------------------------------------

// Before a child program runs: gives the terminal back in its normal state.
void SuspendConsole();
// After it: takes the terminal again, redraws the whole screen from the
// buffer (re-reading the video state) and discards keys typed meanwhile.
void ResumeConsole();

// KXE puts its own stop routine on top of FatalStop: FatalStop calls it
// (once) instead of ShowStopText, then ends the program. Empty: none.
void SetStopRoutine(std::function<void(const Text&)> routine);
// FatalStop's screen part: RestoreCursor, cursor to column 1 of the stop
// row, then the usage text ("?"), the message in attribute 12 with the low
// beep, or nothing (empty text).
void ShowStopText(const Text& text);
// The exit code for a stop with this text: 0 for "" and "?", else 1.
int StopExitCode(const Text& text);

// A warning that does not stop the run (an index of full names that
// cannot be written): an error line now, and "<name>: warning: <text>" on
// standard error from RunConsoleProgram after the final screen.
void Warn(const std::string& text);
// The warnings of the run so far (for tests; AttachConsole clears them).
const std::vector<std::string>& Warnings();

// Line mode: the lines printed while a LineBatch lives are written a block
// at a time, not one write each; what is gathered is written before any key
// is waited for or looked for, a delay, a tone, a child program, FatalStop,
// the console's close and at the batch's end. For a burst of lines that
// waits on nothing (a tape's file lines). Batches nest.
class LineBatch {
 public:
  LineBatch();
  ~LineBatch();
  LineBatch(const LineBatch&) = delete;
  LineBatch& operator=(const LineBatch&) = delete;
};

// Leaves the terminal for good (main() after catching ProgramEnd): modes
// reset, cursor back, the final screen printed in full-screen mode.
void CloseConsole();

// A program's main(): opens the host terminal (full screen or line mode),
// attaches it, runs `body` and returns the exit code of the ProgramEnd it
// throws (0 when it returns), after printing its warnings and its host
// reason, if any, as "<name>: <reason>" on standard error. Any other exception closes the
// console and prints "<name>: <what>" on standard error, exit code 1.
int RunConsoleProgram(const char* name, const std::function<void()>& body);

}  // namespace kxp

#endif  // KXP_CONSOLE_CONSOLE_H_
