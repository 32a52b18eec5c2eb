#include "kxe/shelver_setup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "console/console_testing.h"
#include "kxe/kxe_testing.h"
#include "tests/testutil/testutil.h"

namespace kxp::kxe {
namespace {

namespace tu = kxp::testing;

class ResolveShelverTest : public ::testing::Test {
 protected:
  ResolveShelverTest()
      : cwd_(dir_.path()),
        path_("PATH", (dir_ / "bin").c_str()),
        shlbase_("SHLBASE", nullptr),
        shelver_("SHELVER", nullptr),
        shlparm_("SHLPARM", nullptr) {
    std::filesystem::create_directory(dir_ / "bin");
    std::filesystem::create_directory(dir_ / "db");
    tu::WriteFile(dir_ / "bin/SHELVER.EXE", "");
  }

  // Gives the stop message, or an empty string when ResolveShelver ran to its end, so one
  // comparison covers both outcomes.
  std::string Stop(KxeSettings& s) {
    return StopText([&] { ResolveShelver(s); });
  }

  // Must stay the first member: members are initialised in declaration order, and cwd_ and path_
  // take their values from it.
  tu::TempDir dir_;
  tu::ScopedCwd cwd_;
  tu::ScopedEnv path_, shlbase_, shelver_, shlparm_;
  ConsoleTestRig rig_;
};

TEST_F(ResolveShelverTest, ProgramFromTheControlFileOrThePath) {
  KxeSettings s;
  s.control.base_location = std::string(dir_ / "db");
  ASSERT_EQ(Stop(s), "");
  EXPECT_EQ(s.control.shelver_program, dir_ / "bin/SHELVER.EXE");
  EXPECT_EQ(s.control.base_location, dir_ / "db" + "\\");

  // In the current directory: held as an absolute path.
  tu::WriteFile(dir_ / "SHELVER.EXE", "");
  KxeSettings here;
  here.control.base_location = "\\";
  ASSERT_EQ(Stop(here), "");
  EXPECT_EQ(here.control.shelver_program, dir_ / "SHELVER.EXE");
  EXPECT_EQ(here.control.base_location, "\\");

  // KXPSHELVERPROG's value is kept without a search.
  KxeSettings given;
  given.control.shelver_program = "C:\\DB\\SHELVER.EXE";
  given.control.base_location = "C:";
  ASSERT_EQ(Stop(given), "");
  EXPECT_EQ(given.control.shelver_program, "C:\\DB\\SHELVER.EXE");
  EXPECT_EQ(given.control.base_location, "C:");

  std::filesystem::remove(dir_ / "SHELVER.EXE");
  std::filesystem::remove(dir_ / "bin/SHELVER.EXE");
  KxeSettings none;
  none.control.base_location = std::string(dir_ / "db");
  EXPECT_EQ(Stop(none), "SHELVER.EXE not on DOS-PATH");
}

TEST_F(ResolveShelverTest, BaseLocation) {
  std::string deep = dir_.path();
  while (deep.size() < 300) deep += "/" + std::string(60, 'd');
  ASSERT_TRUE(std::filesystem::create_directories(deep));
  struct Case {
    std::string base, shlbase;
    std::string result, stop;
  } cases[] = {
      // Only a '\' is taken off: a host '/' stays, and the separator is added.
      {"", dir_ / "db/", dir_ / "db/\\", ""},
      {"", dir_ / "db\\", dir_ / "db\\", ""},
      {"C:\\", "", "C:\\", ""},
      {"", "", "", "No SHLBASE env.var. or KXPSHELVERBASE option !"},
      {"", dir_ / "nowhere", "", "SHLBASE env.var. or KXPSHELVERBASE option has no valid dir !"},
      {dir_ / "nowhere", "", "", "SHLBASE env.var. or KXPSHELVERBASE option has no valid dir !"},
      // /BASELOC= or KXPSHELVERBASE: SHLBASE is not looked at.
      {dir_ / "db", dir_ / "nowhere", dir_ / "db\\", ""},
      // A file is not a directory.
      {dir_ / "bin/SHELVER.EXE", "", "",
       "SHLBASE env.var. or KXPSHELVERBASE option has no valid dir !"},
      // Longer than a DOS path: taken whole; past the host's limit: refused
      // by name, never cut into another one.
      {"", deep, deep + "\\", ""},
      {"", "/" + std::string(4095, 'x'), "", "SHLBASE: path longer than 4095 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base + " / " + c.shlbase);
    tu::ScopedEnv shlbase("SHLBASE", c.shlbase.empty() ? nullptr : c.shlbase.c_str());
    KxeSettings s;
    s.control.base_location = std::string(c.base);
    EXPECT_EQ(Stop(s), c.stop);
    if (c.stop.empty()) {
      EXPECT_EQ(s.control.base_location, c.result);
    }
  }
}

TEST_F(ResolveShelverTest, Parameters) {
  struct Case {
    const char* shelver;
    const char* shlparm;
    std::string parameters;
  } cases[] = {
      {nullptr, nullptr, ""},
      {" /A  ", nullptr, "/A"},
      {nullptr, "\t/catalog ", "/catalog"},
      {"/A /B", " /NW", "/A /B /NW"},
  };
  for (const Case& c : cases) {
    tu::ScopedEnv shelver("SHELVER", c.shelver);
    tu::ScopedEnv shlparm("SHLPARM", c.shlparm);
    KxeSettings s;
    s.control.base_location = std::string(dir_ / "db");
    ASSERT_EQ(Stop(s), "");
    EXPECT_EQ(s.shelver_parameters, c.parameters);
  }
  tu::ScopedEnv shelver("SHELVER", std::string(100, 'a'));
  tu::ScopedEnv shlparm("SHLPARM", std::string(100, 'b'));
  KxeSettings s;
  s.control.base_location = std::string(dir_ / "db");
  ASSERT_EQ(Stop(s), "");
  EXPECT_EQ(s.shelver_parameters, std::string(100, 'a') + " " + std::string(26, 'b'));
}

}  // namespace
}  // namespace kxp::kxe
