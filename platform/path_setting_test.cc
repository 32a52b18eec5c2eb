/*
 * Runs the path check on paths exactly at the host's limits and one byte past them, with '/' and
 * with '\' as separator.
 */
#include "platform/path_setting.h"

#include <gtest/gtest.h>

#include <string>

namespace kxp {
namespace {

TEST(PathSetting, WholePathsUpToTheHostLimitsPassAndLongerOnesAreNamed) {
  const std::string name255(255, 'n');
  std::string longest = "/";
  while (longest.size() + 1 + 255 <= kHostPathMax) longest += name255 + "/";
  // After 15 names the path has 1 + 15 * 256 = 3841 bytes; 254 more reach 4095, so one further
  // byte breaks only the path limit.
  longest += std::string(kHostPathMax - longest.size(), 'x');
  ASSERT_EQ(longest.size(), kHostPathMax);
  struct Case {
    std::string path;
    std::string problem;
  } cases[] = {
      {"", ""},
      {"/tmp/" + name255 + "/" + name255, ""},
      {"C:\\" + name255 + "\\" + name255, ""},
      {longest, ""},
      {longest + "x", "SHLBASE: path longer than 4095 bytes"},
      {"/tmp/" + name255 + "n/db", "SHLBASE: name longer than 255 bytes in the path"},
      {"C:\\" + name255 + "n", "SHLBASE: name longer than 255 bytes in the path"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PathSettingProblem("SHLBASE", c.path), c.problem) << c.path.size();
  }
}

}  // namespace
}  // namespace kxp
