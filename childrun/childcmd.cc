#include "childrun/childcmd.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "platform/hostfs.h"

namespace kxp::childrun {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// True when some PATH directory holds an entry of exactly this name.
bool NameOnPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  for (;;) {
    size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + std::string(name);
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace

bool ProgramHostPath(std::string_view dos_program, std::string* host, bool* search_path) {
  if (dos_program.find_first_of("\\/:") == std::string_view::npos) {
    // As the DOS interpreter does: the working directory first, then PATH.
    std::optional<std::string> here = hostfs::ToHostPath(dos_program);
    struct stat st;
    if (here && here->find('/') == std::string::npos && stat(here->c_str(), &st) == 0 &&
        S_ISREG(st.st_mode)) {
      *host = "./" + *here;
      *search_path = false;
    } else if (std::optional<std::string> found = hostfs::FindProgramOnPath(dos_program)) {
      // Found by the case rule: "TAPE.EXE" is the tape.exe on PATH, which
      // the file search that named it found too.
      *host = *found;
      *search_path = false;
    } else {
      // Left to the PATH search of the start itself, which tells a file
      // that cannot be run (5) from none at all. With no such name on PATH
      // the start looks only where the name stands (the working directory,
      // which has none), so it is "not found" (2) even when some PATH
      // directory cannot be searched (the search would say access denied).
      *host = std::string(dos_program);
      *search_path = NameOnPath(dos_program);
    }
    return true;
  }
  std::optional<std::string> mapped = hostfs::ToHostPath(dos_program);
  if (!mapped) return false;
  *host = *mapped;
  *search_path = false;
  return true;
}

std::vector<std::string> SplitWords(std::string_view text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !IsBlank(text[i])) ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

std::string ShellQuote(std::string_view word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

ChildStart DirectStart(std::string_view command) {
  ChildStart start;
  size_t blank = command.find(' ');
  std::string_view program = command.substr(0, blank);
  std::string_view tail =
      blank == std::string_view::npos ? std::string_view() : command.substr(blank);
  tail = tail.substr(0, kMaxCommandTail);
  if (!ProgramHostPath(program, &start.program, &start.search_path)) {
    start.error = 3;
    return start;
  }
  start.argv.push_back(start.program);
  for (std::string& w : SplitWords(tail)) start.argv.push_back(std::move(w));
  return start;
}

std::string InterpreterScript(std::string_view command, int* error, bool* redirect_out,
                              std::string* redirect_path) {
  *error = 0;
  *redirect_out = false;
  redirect_path->clear();
  std::string_view words_text = command;
  std::string_view target;
  bool redirect = false;
  size_t gt = command.rfind(" >");
  if (gt != std::string_view::npos) {
    words_text = command.substr(0, gt);
    target = TrimBlanks(command.substr(gt + 2));
    redirect = true;
  }
  std::string script;
  std::vector<std::string> words = SplitWords(words_text);
  for (size_t i = 0; i < words.size(); ++i) {
    std::string word = words[i];
    if (i == 0) {
      bool search_path = false;
      if (!ProgramHostPath(words[i], &word, &search_path)) {
        *error = 3;
        return {};
      }
    }
    if (!script.empty()) script += ' ';
    script += ShellQuote(word);
  }
  if (redirect) {
    if (!target.empty()) {
      std::optional<std::string> mapped = hostfs::ToHostPath(target);
      if (!mapped) {
        *error = 3;
        return {};
      }
      *redirect_path = *mapped;
    }
    *redirect_out = true;
  }
  return script;
}

ChildStart InterpreterStart(std::string_view command, const char* comspec) {
  ChildStart start;
  std::string_view shell = (comspec && *comspec) ? std::string_view(comspec) : kDefaultInterpreter;
  if (!ProgramHostPath(shell, &start.program, &start.search_path)) {
    start.error = 3;
    return start;
  }
  start.argv.push_back(start.program);
  if (command.empty()) return start;
  std::string script =
      InterpreterScript(command, &start.error, &start.redirect, &start.redirect_path);
  if (start.error) return start;
  start.argv.push_back("-c");
  start.argv.push_back(std::move(script));
  return start;
}

}  // namespace kxp::childrun
