// kxforget asks on a real terminal (a pty through script(1)): a yes there
// forgets, a no leaves the catalog as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "catalog/records.h"
#include "catalog/records_testing.h"
#include "tests/testutil/testutil.h"

namespace kxp {
namespace {

namespace tu = kxp::testing;

TEST(KxforgetTerminal, AsksOnTheTerminalAndDoesWhatIsAnswered) {
  const std::string script = "/usr/bin/script";
  if (!tu::Exists(script)) GTEST_SKIP() << "script(1) is not installed";
  tu::TempDir dir;
  // DISK2 comes second in both files, so forgetting it must leave exactly the first record of
  // each.
  const std::string dta = tu::ImageBytes(tu::Dta("A.TXT", "DISK1", {.size = 7})) +
                          tu::ImageBytes(tu::Dta("B.TXT", "DISK2", {.size = 9}));
  const std::string sum = tu::ImageBytes(tu::Sum("DISK1")) + tu::ImageBytes(tu::Sum("DISK2"));
  tu::WriteFile(dir / "CAT.DTA", dta);
  tu::WriteFile(dir / "CAT.SUM", sum);
  auto ask = [&](const std::string& answer) {
    tu::RunOptions opt = tu::ProgramOptions(dir.path());
    opt.stdin_text = answer;
    // With -e script ends with kxforget's own exit status, which the checks below compare; -c runs
    // it on the pty, where both its output streams arrive together in r.out. The typescript itself
    // goes to /dev/null. The label is typed in lower case and must still match DISK2.
    return tu::Run({script, "-qec", tu::BinPath("kxforget") + " CAT disk2", "/dev/null"}, opt);
  };
  // The no goes first: it must leave both files byte for byte as written, so the yes below still
  // finds DISK2 to forget.
  tu::RunResult r = ask("n\n");
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_THAT(r.out, ::testing::HasSubstr("kxforget: DISK2: 1 file, 9 bytes"));
  EXPECT_THAT(r.out, ::testing::HasSubstr("[y/N]"));
  EXPECT_EQ(tu::ReadFile(dir / "CAT.DTA"), dta);
  EXPECT_EQ(tu::ReadFile(dir / "CAT.SUM"), sum);
  r = ask("y\n");
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_THAT(r.out, ::testing::HasSubstr("kxforget: forgot DISK2: 1 file, 9 bytes"));
  EXPECT_EQ(tu::ReadFile(dir / "CAT.DTA"), dta.substr(0, kDtaRecordSize));
  EXPECT_EQ(tu::ReadFile(dir / "CAT.SUM"), sum.substr(0, kSumRecordSize));
}

}  // namespace
}  // namespace kxp
