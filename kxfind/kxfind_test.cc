/*
 * Checks that a run which cannot print its hits ends with the trouble code.
 */
#include "kxfind/kxfind.h"

#include <gtest/gtest.h>

#include <ostream>

#include "kxfind/kxfind_testing.h"

namespace kxp::kxfind {

namespace {

TEST_F(KxfindTest, OutputThatCannotBeWrittenIsAnError) {
  WriteDtaFile(Path("CAT.DTA"), {{"A.TXT", "DISK1"}});
  WriteSumFile(Path("CAT.SUM"), {});
  // Without a buffer the stream starts out bad, so every write fails.
  std::ostream out(nullptr);
  std::ostringstream err;
  EXPECT_EQ(kxfind::Run({Path("CAT")}, out, err), kExitTrouble);
  EXPECT_EQ(err.str(), "kxfind: cannot write the output\n");
}

}  // namespace
}  // namespace kxp::kxfind
