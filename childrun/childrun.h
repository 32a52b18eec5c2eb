// The child program runner: starts another program, directly or through the
// command interpreter, and waits for it. Before the start it reserves swap
// space for the caller's image (expanded memory, extended memory, then a
// swap file) and refuses to run without it. Rules for the host (command
// split, quoting, error codes, image size) are in docs/PLATFORM.md.
#ifndef KXP_CHILDRUN_CHILDRUN_H_
#define KXP_CHILDRUN_CHILDRUN_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/text.h"
#include "childrun/swapspace.h"

namespace kxp::childrun {

// The runner's settings, with their values before a program's start-up.
struct ChildRunnerSettings {
  // Where the caller's image may be reserved on this host: expanded memory
  // is the paged store (memory/pagedstore.h); extended memory does not
  // exist here (childrun/swapspace.h), so with both the swap file is used.
  bool UseExpandedMemory = true;   // the image may go to expanded memory
  bool UseExtendedMemory = false;  // the image may go to extended memory
  bool ExpandedFirst = true;       // expanded memory is tried before extended
  bool CheckSwapDrive = true;      // a swap file on a diskette drive is refused
  bool HiddenSwapFile = true;      // hidden + system attributes (no-op here)
  bool QuietInMemory = true;       // a memory reservation silences the messages
  bool ShowSwapMessages = true;    // "Swapping out..." / "Swapping in..." on stderr
};

// The program-wide settings.
ChildRunnerSettings& RunnerSettings();

// Start-up of KXT and KXE: extended memory and the hidden swap file on,
// swap messages off. Call before the first RunChild.
void PrepareChildRunner();

// Hand-over of the terminal, registered by the console. before_child runs
// right before the child starts (leave full-screen mode); after_child right
// after it has ended or failed to start (restore the screen, re-read the
// video state, discard waiting keys). Both run only for a child that uses
// the terminal: one whose standard input, output and error all go elsewhere
// (input given, output redirected, errors collected) leaves the caller's
// screen on the terminal for the whole run. take_type_ahead returns, and clears,
// keys placed into the type-ahead buffer; they become the child's first
// input bytes. Empty functions are skipped.
struct ChildTerminalHooks {
  std::function<void()> before_child;
  std::function<void()> after_child;
  std::function<std::string()> take_type_ahead;
};
void SetChildTerminalHooks(ChildTerminalHooks hooks);

// How a started child ended.
struct ChildExit {
  int status = 0;  // its exit status (0 when a signal ended it)
  int signal = 0;  // the signal that ended it, else 0
};

struct ChildRunOptions {
  // Bytes for the child's standard input, written to a pipe that is then
  // closed; a pipe's worth at most (64 KB), the rest is dropped, as keys
  // that find the type-ahead buffer full. Without it the type-ahead hook is
  // asked; when that gives nothing either, the child inherits stdin.
  std::optional<std::string> input;
  // When given, the child's standard error goes into this text (its last
  // kMaxErrorOutput bytes) instead of reaching the terminal.
  std::string* error_output = nullptr;
  // When given, filled in with how the child ended, once one was started.
  ChildExit* exit = nullptr;
  // Variables set in the child's environment, as (name, value), over the
  // caller's: a name the caller has gets this value in the child, another
  // one is added. The caller's own environment is left as it is.
  std::vector<std::pair<std::string, std::string>> environment;
  // When given and the result is kNoSwapSpace: why, with the swap file's
  // host path where the file was at fault ("/tmp/KXT$$$$$.SWP: Too many
  // levels of symbolic links").
  std::string* swap_refusal = nullptr;
  // Replaces the host's swap space (tests).
  SwapSpace* swap_space = nullptr;
};

inline constexpr size_t kMaxErrorOutput = 16384;

// Result codes.
inline constexpr int kChildEnded = 0;  // started and ended (its status is in ChildRunOptions::exit)
inline constexpr int kNoSwapSpace = -5;  // no swap space reserved; nothing run

// Runs `command` and waits for it. An empty command starts the interpreter
// interactively. The swap file path (whole) names the swap file when no
// memory reservation can be made.
// Result: 0, -5, or the DOS error code of a start that failed (2 not
// found, 3 path not found, 5 access denied, 8 no memory, ...).
int RunChild(std::string_view command, bool use_interpreter, std::string_view swap_file_path);
int RunChild(std::string_view command, bool use_interpreter, std::string_view swap_file_path,
             const ChildRunOptions& options);

// The DOS error code nearest to a host errno from a program start.
int DosErrorFromErrno(int err);

}  // namespace kxp::childrun

#endif  // KXP_CHILDRUN_CHILDRUN_H_
