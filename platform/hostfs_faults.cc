/*
 * Decides for each file operation whether it is made to fail. One process-wide seam holds the
 * rules and their counters behind a mutex, plus an atomic flag that lets operations pass without
 * locking while no rule is installed. Parsed rules enter through Install, and InjectFault counts
 * operations against them. A ScopedFaults guard saves the installed rules, replaces them and
 * reinstalls them when destroyed, so overlapping guards must end in reverse order of construction.
 */
#include "platform/hostfs_faults.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "platform/hostfs.h"

namespace kxp::hostfs {
namespace {

struct Armed {
  FaultRule rule;
  int seen = 0;   // matching operations so far
  int fired = 0;  // of them failed
};

struct Seam {
  std::mutex mu;
  std::vector<Armed> rules;
  std::atomic<bool> any{false};
};

constexpr std::pair<std::string_view, FaultOp> kOps[] = {
    {"open", FaultOp::kOpen},     {"create", FaultOp::kCreate},    {"read", FaultOp::kRead},
    {"write", FaultOp::kWrite},   {"sync", FaultOp::kSync},        {"close", FaultOp::kClose},
    {"rename", FaultOp::kRename}, {"perm", FaultOp::kPermissions}, {"remove", FaultOp::kRemove},
};

// New Armed entries start with both counters at 0, so each install restarts the counting, also for
// rules a guard puts back.
void Install(Seam& seam, std::vector<FaultRule> rules) {
  std::lock_guard<std::mutex> lock(seam.mu);
  seam.rules.clear();
  for (FaultRule& r : rules) seam.rules.push_back(Armed{std::move(r)});
  seam.any = !seam.rules.empty();
}

// The rules of KXP_FAULTS, installed at the first use of the seam.
Seam& TheSeam() {
  static Seam seam;
  // Initialized once, even when threads arrive together. Nothing called in here may call TheSeam,
  // as that would re-enter the initialization; Install therefore gets the seam as an argument.
  static const bool loaded = [] {
    const char* env = kFaultSeamBuilt ? std::getenv("KXP_FAULTS") : nullptr;
    if (env && *env) {
      std::string reason;
      std::optional<std::vector<FaultRule>> rules = ParseFaultRules(env, &reason);
      if (rules) {
        Install(seam, std::move(*rules));
      } else {
        std::fprintf(stderr, "KXP_FAULTS ignored: %s\n", reason.c_str());
      }
    }
    return true;
  }();
  (void)loaded;
  return seam;
}

// "/tmp/A.DTA/" gives "A.DTA" and a bare name comes back whole; "/" gives an empty name.
std::string_view FinalName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool Matches(const FaultRule& rule, FaultOp op, std::string_view a, std::string_view b) {
  if (rule.op != op) return false;
  if (MatchesMask(FinalName(a), rule.pattern)) return true;
  // A rename whose names both match still counts once, because the first hit has already returned.
  return !b.empty() && MatchesMask(FinalName(b), rule.pattern);
}

}  // namespace

std::optional<std::vector<FaultRule>> ParseFaultRules(std::string_view text, std::string* reason) {
  std::vector<FaultRule> rules;
  auto bad = [&](std::string_view item, const char* why) {
    if (reason) *reason = "\"" + std::string(item) + "\": " + why;
    return std::nullopt;
  };
  while (!text.empty()) {
    size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (item.empty()) continue;
    size_t c1 = item.find(':');
    if (c1 == std::string_view::npos) return bad(item, "no pattern");
    std::string_view op = item.substr(0, c1);
    std::string_view rest = item.substr(c1 + 1);
    size_t c2 = rest.find(':');
    std::string_view pattern = rest.substr(0, c2);
    // "read:*.DTA:3+" splits into "read", "*.DTA" and "3+".
    std::string_view count = c2 == std::string_view::npos ? "1" : rest.substr(c2 + 1);
    FaultRule rule;
    bool known = false;
    for (const auto& [name, value] : kOps) {
      if (name == op) {
        rule.op = value;
        known = true;
      }
    }
    if (!known) return bad(item, "unknown operation");
    if (pattern.empty()) return bad(item, "empty pattern");
    rule.pattern = std::string(pattern);
    if (!count.empty() && count.back() == '+') {
      rule.and_later = true;
      count.remove_suffix(1);
    }
    auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), rule.nth);
    // Parsing stops at the first character that is no digit, so "1+2" leaves a rest and is
    // refused, as are an empty count and one too large for int.
    if (ec != std::errc() || end != count.data() + count.size() || rule.nth < 1) {
      return bad(item, "the count is not a number from 1");
    }
    rules.push_back(std::move(rule));
  }
  return rules;
}

ScopedFaults::ScopedFaults(std::vector<FaultRule> rules) {
  Seam& seam = TheSeam();
  {
    // This lock has to end before Install, which takes the same non-recursive mutex.
    std::lock_guard<std::mutex> lock(seam.mu);
    for (const Armed& a : seam.rules) previous_.push_back(a.rule);
  }
  Install(seam, std::move(rules));
}

ScopedFaults::~ScopedFaults() { Install(TheSeam(), std::move(previous_)); }

int ScopedFaults::Fired(size_t index) const {
  Seam& seam = TheSeam();
  std::lock_guard<std::mutex> lock(seam.mu);
  return index < seam.rules.size() ? seam.rules[index].fired : 0;
}

namespace detail {

bool InjectFault(FaultOp op, std::string_view host_path, std::string_view other_path) {
  if constexpr (!kFaultSeamBuilt) {
    (void)op;
    (void)host_path;
    (void)other_path;
    return false;
  } else {
    Seam& seam = TheSeam();
    // The flag is only a shortcut; the list itself is read under the mutex.
    if (!seam.any.load(std::memory_order_relaxed)) return false;
    std::lock_guard<std::mutex> lock(seam.mu);
    bool fail = false;
    // There is no early exit: a rule keeps counting operations that another rule has already
    // failed. With read:*:1 and read:*:2, the first read fails by one rule and the second by the
    // other.
    for (Armed& a : seam.rules) {
      if (!Matches(a.rule, op, host_path, other_path)) continue;
      ++a.seen;
      if (a.seen == a.rule.nth || (a.rule.and_later && a.seen > a.rule.nth)) {
        ++a.fired;
        fail = true;
      }
    }
    if (fail) errno = op == FaultOp::kWrite ? ENOSPC : EIO;
    return fail;
  }
}

}  // namespace detail
}  // namespace kxp::hostfs
