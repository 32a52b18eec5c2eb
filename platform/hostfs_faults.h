// The fault seam of the host file layer: makes the n-th open, create, read,
// write, sync, close, rename, permission change or removal of a file whose name
// matches a pattern fail, as a full disk or a failing device would, so that
// tests can prove each failure message without breaking a file system.
//
// Rules come from a test through ScopedFaults, or from the environment
// variable KXP_FAULTS (read once, at the first file operation) so that a
// test can hand them to a program it runs:
//
//   KXP_FAULTS="write:KXT$$$$$.SUM:1,read:*.DTA:3+"
//
// A rule is op:pattern[:n[+]]; op is open, create, read, write, sync, close,
// rename, perm or remove; pattern is a DOS wildcard matched, without regard to case,
// against the final name of the host path (both names of a rename); n
// (default 1) counts the rule's matching operations from 1, and "+" fails
// that one and every later one. A rule that cannot be parsed is reported on
// stderr and ignored.
//
// The seam exists only when the build enables it (CMake option
// KXP_FAULT_SEAM, on by default); otherwise KXP_FAULTS is never read, no
// rule fires, and kFaultSeamBuilt is false (tests of the seam skip).
#ifndef KXP_PLATFORM_HOSTFS_FAULTS_H_
#define KXP_PLATFORM_HOSTFS_FAULTS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifndef KXP_FAULT_SEAM
#define KXP_FAULT_SEAM 0
#endif

namespace kxp::hostfs {

inline constexpr bool kFaultSeamBuilt = KXP_FAULT_SEAM != 0;

enum class FaultOp { kOpen, kCreate, kRead, kWrite, kSync, kClose, kRename, kPermissions, kRemove };

struct FaultRule {
  FaultOp op = FaultOp::kWrite;
  std::string pattern;  // DOS wildcard on the final name
  int nth = 1;          // the first matching operation to fail, from 1
  bool and_later = false;
};

// Parses a KXP_FAULTS value; nullopt (with the reason) when any rule is bad.
std::optional<std::vector<FaultRule>> ParseFaultRules(std::string_view text,
                                                      std::string* reason = nullptr);

// Installs `rules` in place of the current ones for the guard's lifetime and
// puts the previous ones back (also when a test fails early). Counters start
// from 0. Not nested across threads.
class ScopedFaults {
 public:
  explicit ScopedFaults(std::vector<FaultRule> rules);
  ~ScopedFaults();
  ScopedFaults(const ScopedFaults&) = delete;
  ScopedFaults& operator=(const ScopedFaults&) = delete;

  // How many operations rule `index` has failed so far.
  int Fired(size_t index) const;

 private:
  std::vector<FaultRule> previous_;
};

namespace detail {
// True when this operation on `host_path` is to fail (errno is then set);
// counts it against every matching rule. `other_path` is a rename's second
// name. Always false in a build without the seam.
bool InjectFault(FaultOp op, std::string_view host_path, std::string_view other_path = {});
}  // namespace detail

}  // namespace kxp::hostfs

#endif  // KXP_PLATFORM_HOSTFS_FAULTS_H_
