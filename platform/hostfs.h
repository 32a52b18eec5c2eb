// The host file layer. The programs build and inspect DOS-style path texts
// ("C:\TEMP\KXT$$$$$.TAP", "A:", "\DOS\UTIL"); this layer turns such a text
// into a host path only when it touches the file system. Rules (drives,
// separators, case, attributes, free space, PATH, text files, files in
// shared directories) are written down in docs/PLATFORM.md.
//
// Every function takes the DOS-style text as typed; none of them throws.
#ifndef KXP_PLATFORM_HOSTFS_H_
#define KXP_PLATFORM_HOSTFS_H_

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kxp::hostfs {

// ---- Paths ----------------------------------------------------------------

// The host path for a DOS-style path: '\' and '/' separate, "X:" maps to
// $KXP_DRIVE_X (C defaults to "/"), each existing component is matched
// exactly first, then without regard to ASCII case. A final component that
// does not exist is kept as spelled. nullopt for an unmapped drive.
std::optional<std::string> ToHostPath(std::string_view dos_path);

// `dos_path` with its last component spelled as the existing file's name on
// disk ("C:\DB\MAIN.DTA" for C:\DB\main.dta gives "C:\DB\main.dta"); the
// rest stays as typed. Unchanged when nothing of that name exists.
std::string WithDiskName(std::string_view dos_path);

// The host directory of drive `letter` (A..Z, either case), or nullopt.
std::optional<std::string> DriveRoot(char letter);

// The current drive letter (always 'C' on this host).
char CurrentDrive();

// The current directory of drive `letter` as a DOS-style text without a
// trailing '\' except at the root: "C:\home\me" for the working directory
// /home/me on drive C = "/", "A:\" for a drive whose root does not hold the
// working directory. nullopt for an unmapped drive.
std::optional<std::string> CurrentDirectory(char letter);

// The directory the running program was started from (of /proc/self/exe),
// as a host path without a trailing '/'.
std::string ProgramDir();

// ---- Tests and attributes ---------------------------------------------------

// A file exists when it exists and is not a directory.
bool FileExists(std::string_view dos_path);
// A directory exists when it is a directory that can be searched.
bool DirExists(std::string_view dos_path);
// Read-only: no write permission bit at all (tested on the mode bits).
bool IsReadOnly(std::string_view dos_path);
// Sets or clears read-only (clearing gives the owner write permission).
// A symbolic link is not followed: false for a link.
bool SetReadOnly(std::string_view dos_path, bool read_only);
// The permission bits (mode & 0777) of an existing file or directory.
std::optional<unsigned> FileMode(std::string_view dos_path);

// Free bytes of the file system holding the path (statvfs, 64 bits).
// For a path that does not exist yet, its nearest existing parent is used.
// nullopt for an unmapped drive or when statvfs fails.
std::optional<uint64_t> FreeSpace(std::string_view dos_path);

// True when the directory of this DOS path lies on a removable device
// (drives A and B always count as removable).
bool IsRemovable(std::string_view dos_path);

namespace detail {
// The sysfs test behind IsRemovable: <sysfs>/dev/block/<major>:<minor>, for
// a partition its parent disk, whose "removable" reads "1". `sysfs` is "/sys"
// except in tests.
bool DeviceRemovable(unsigned major, unsigned minor, const std::string& sysfs);
}  // namespace detail

// ---- Whole-file operations ----------------------------------------------------

bool RemoveFile(std::string_view dos_path);
// Gives `to` the permission bits of `from` (both must exist), and its owner
// and group where permitted (as root; a user can give only a group of its own).
bool CopyPermissions(std::string_view from, std::string_view to);
// Gives `to` the permission bits a newly created file gets: 0666 less the
// umask.
bool GiveNewFileMode(std::string_view to);
// The host path of the file a replacement of `dos_path` replaces: the path
// itself, or for a symbolic link the file it points at. nullopt (errno set)
// for a dangling link or an unmapped drive.
std::optional<std::string> ReplaceTarget(std::string_view dos_path);
// The directory part of a host path ("." for a bare name, "/" at the root).
std::string DirectoryOf(const std::string& host_path);
// Flushes a directory to disk (fsync), so that a rename made in it survives
// a power loss. False (errno set) when it cannot be opened or flushed.
bool SyncDirectory(std::string_view dos_dir);
// Renames in one step, replacing `to` if it exists (POSIX rename). When `to`
// exists in another case, that existing file is the one replaced.
bool RenameFile(std::string_view from, std::string_view to);
// The same, but a symbolic link at `to` is followed and the file it points
// at is the one replaced (the link stays); false for a dangling link.
bool RenameOverLinkTarget(std::string_view from, std::string_view to);

// Searches for a file: the name itself (relative to the working directory
// or as given), then the program's own directory, then each PATH directory
// (split at ':'). Returns the path found (host path), or nullopt.
std::optional<std::string> FindFile(std::string_view name);

// Searches each PATH directory (split at ':') for a bare program name by the
// case rule above, as a shell would but without regard to case: the first
// regular file there that may be executed. Its host path, or nullopt.
std::optional<std::string> FindProgramOnPath(std::string_view name);

// ---- Directory listing ----------------------------------------------------------

struct DirEntry {
  std::string name;  // as on disk
  uint64_t size = 0;
  std::time_t mtime = 0;
  bool is_dir = false;
  bool read_only = false;
};

// Entries of `dos_dir` (empty = working directory) whose names match the
// DOS wildcard `mask` ("*.DTA", "*.*", "?X*"), without regard to case.
// Directories are listed only when `with_dirs`; names beginning with '.'
// only when `with_hidden`. Sorted by name (byte order). Empty on failure.
std::vector<DirEntry> ListDir(std::string_view dos_dir, std::string_view mask, bool with_dirs,
                              bool with_hidden);

// DOS wildcard match of a file name against a mask, without regard to case.
bool MatchesMask(std::string_view name, std::string_view mask);

// The entry for one existing path (symbolic links followed); `name` is the
// final component as on disk. nullopt when it does not exist.
std::optional<DirEntry> StatEntry(std::string_view dos_path);

// ---- Host paths as they are ----------------------------------------------------
// For walking a medium whose names are taken byte for byte: a host path is
// used as given (no drive mapping, no case matching, '\' an ordinary
// character) and symbolic links are never followed.

enum class EntryKind { kFile, kDirectory, kOther };  // kOther: links, devices, ...

struct HostEntry {
  std::string name;  // the final component, as on disk
  EntryKind kind = EntryKind::kOther;
  uint64_t size = 0;
  std::time_t mtime = 0;
  unsigned mode = 0;  // permission bits
  uint64_t device = 0;
  uint64_t inode = 0;
};

// The entries of the host directory `dir` ("." and ".." left out), sorted
// by name (byte order). nullopt with *error (the path and the system's
// reason) when it cannot be read; an open fault on `dir` fails it.
std::optional<std::vector<HostEntry>> ReadHostDirectory(const std::string& dir, std::string* error);

// The entry at the host path (the link itself for a symbolic link);
// nullopt with *error when there is none.
std::optional<HostEntry> StatHostEntry(const std::string& path, std::string* error);
// The same for what the path leads to (a symbolic link followed), as a
// drive variable naming a medium image is followed.
std::optional<HostEntry> StatHostTarget(const std::string& path, std::string* error);

// Removes the host file `path` (a link is removed, not followed). False
// with *error on failure; a remove fault on its name fails it.
bool RemoveHostFile(const std::string& path, std::string* error);

// Renames the host file `from` to `to`, which must not exist (an existing
// `to` is never replaced: EEXIST). False with *error (the path and the
// system's reason) on failure; a rename fault on either name fails it.
bool RenameHostFileNoReplace(const std::string& from, const std::string& to, std::string* error);

// The used and free bytes of the file system holding the host path (free:
// what a user may still write); nullopt when statvfs fails.
struct HostSpace {
  uint64_t used = 0;
  uint64_t free = 0;
};
std::optional<HostSpace> HostSpaceOf(const std::string& path);

// ---- Files ---------------------------------------------------------------------

enum class OpenMode {
  kRead,          // existing file, read only
  kReadWrite,     // existing file, read and write (fails on a read-only file)
  kCreate,        // create or truncate (replace), read and write
  kCreateNew,     // create, read and write; fails when the name exists
  kCreateShared,  // create or truncate in a shared directory: no symlink
                  // followed at the name, mode 0600
};

// An open file; closes itself. Move-only.
class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  static std::optional<File> Open(std::string_view dos_path, OpenMode mode);
  // A host path as given (no drive mapping or case matching), read only; a
  // symbolic link is followed. An open fault on its name fails it.
  static std::optional<File> OpenHost(const std::string& host_path);
  // Creates (or truncates) the host file `host_path` as given, for writing;
  // a symbolic link at the name is not followed, and a new file gets 0666
  // less the umask. A create fault on its name fails it.
  static std::optional<File> CreateHost(const std::string& host_path);
  // Wraps an already open descriptor (taken over).
  static File FromFd(int fd, std::string host_path);

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& host_path() const { return host_path_; }

  // Reads exactly n bytes; false on a short read or an error.
  bool ReadExact(void* buf, size_t n);
  // Reads up to n bytes; returns the count, or -1 on error.
  long ReadSome(void* buf, size_t n);
  // ReadSome at byte `offset` (pread): the position is left alone.
  long ReadSomeAt(void* buf, size_t n, uint64_t offset);
  // Writes all n bytes; false on a short write or an error (disk full).
  bool WriteAll(const void* buf, size_t n);
  // Writes n bytes of `from`, starting at its byte `offset`, at this file's
  // position, in the kernel where the file system allows it (no copy
  // through user memory). `from`'s position is left alone. False on an
  // error of either side or when `from` ends early.
  bool AppendFrom(File& from, uint64_t offset, uint64_t n);
  std::optional<uint64_t> Size() const;
  std::optional<uint64_t> Position() const;
  bool Seek(uint64_t pos);
  bool Sync();   // fsync
  bool Close();  // false when close reports an error

 private:
  int fd_ = -1;
  std::string host_path_;
};

// Writes a whole new file next to `dos_path` and puts it in its place in one
// step: `write` fills the temp file, which is flushed to disk and renamed
// over the target, keeping the target's permission bits (a symbolic link at
// the target is followed and its target replaced). On failure the target is
// untouched and the temp file removed (also when `write` throws).
// (Declared here so that UPGRADE and KXT share one implementation.)
bool ReplaceFileAtomically(std::string_view dos_target, std::string_view dos_temp,
                           const std::function<bool(File& out)>& write);

// Removes the temp files that replacements of `dos_target` without a temp
// name of their own left when they were killed (".<name>.XXXXXX" beside
// the file a link leads to). For the run that holds the target's lock, so
// that no replacement under way can lose its temp file. How many were
// removed.
int RemoveLeftReplacements(std::string_view dos_target);

// ---- Text files ------------------------------------------------------------------

// The longest line a text file is read with (a tape report's, a work
// file's), and the longest of a control file, whose path values are taken
// whole up to the host's limit (platform/path_setting.h) with the key, the
// program's prefix and the blanks before them.
inline constexpr size_t kTextLineMax = 255;
inline constexpr size_t kControlLineMax = 8192;

// Reads a text file one line at a time, so that a file of any size takes
// only its buffer and the current line: LF or CR LF ends a line, Ctrl-Z ends
// the file, a line longer than `max_line` bytes is cut there and the rest of
// the line dropped, a last line without a line end is a line.
class TextLineReader {
 public:
  // nullopt when the file cannot be opened.
  static std::optional<TextLineReader> Open(std::string_view dos_path,
                                            size_t max_line = kTextLineMax);
  explicit TextLineReader(File file, size_t max_line = kTextLineMax);

  // The next line (without its line end); false at the end of the file or
  // on a read error, which error() then tells. The lines before an error
  // have all been handed out.
  bool Next(std::string& line);
  bool error() const { return error_; }

 private:
  File file_;
  size_t max_line_;
  std::vector<char> buf_;
  size_t pos_ = 0;
  size_t len_ = 0;
  bool end_ = false;
  bool error_ = false;
};

// Lines of a text file, read whole by the rules of TextLineReader.
struct TextFileLines {
  bool opened = false;      // false: the file could not be opened (no lines)
  bool read_error = false;  // a read failed; `lines` are the whole lines before it
  std::vector<std::string> lines;
};
TextFileLines ReadTextFile(std::string_view dos_path, size_t max_line = kTextLineMax);
// The same for a caller that needs the whole file: nullopt when it cannot
// be opened or a read fails.
std::optional<std::vector<std::string>> ReadTextLines(std::string_view dos_path,
                                                      size_t max_line = kTextLineMax);

// What an append did, or the step at which it failed.
enum class AppendOutcome {
  kCreated,      // the file did not exist; it was created with the line
  kAppended,     // the line was added to the existing file
  kOpenFailed,   // the file could not be opened, created or read to its end
  kWriteFailed,  // the line could not be written (the file may be new and empty)
  kCloseFailed,  // the close reported an error; the line may not be on disk
};
inline bool Succeeded(AppendOutcome o) {
  return o == AppendOutcome::kCreated || o == AppendOutcome::kAppended;
}

// Appends one line, using the line end the file already uses (LF for a new
// or empty file). A Ctrl-Z at the end of the file is kept at the end. An
// existing file that cannot be opened for writing (read-only) is not
// replaced: kOpenFailed.
AppendOutcome AppendTextLine(std::string_view dos_path, std::string_view line);

}  // namespace kxp::hostfs

#endif  // KXP_PLATFORM_HOSTFS_H_
