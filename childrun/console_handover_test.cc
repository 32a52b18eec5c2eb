/*
 * Runs a real shell script as the child and checks that queued keys arrive as its input and that
 * the terminal is resumed once afterwards.
 */
#include "childrun/console_handover.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "childrun/childrun.h"
#include "console/console.h"
#include "console/console_testing.h"
#include "memory/memory_testing.h"
#include "tests/testutil/testutil.h"

namespace kxp::childrun {
namespace {

using kxp::testing::ReadFile;
using kxp::testing::TempDir;
using kxp::testing::WriteFile;

TEST(ConsoleHandOverTest, ChildGetsTheTerminalAndTheTypeAheadKeys) {
  ConsoleTestRig rig;
  TempDir dir;
  const std::string prog = dir / "read.sh";
  const std::string out = dir / "out";
  WriteFile(prog, "#!/bin/sh\ncat > '" + out + "'\n");
  ASSERT_EQ(chmod(prog.c_str(), 0755), 0);
  ScopedMemoryState memory(100);  // the image goes to expanded memory
  HandOverTerminalToChildren();
  ASSERT_TRUE(TypeAhead('Y', 0x15));
  ASSERT_TRUE(TypeAhead('\r', 0x1c));

  EXPECT_EQ(RunChild(prog, false, ""), kChildEnded);
  EXPECT_EQ(ReadFile(out), "Y\r");
  // Handing the keys to the child empties the buffer, so the program does not read them a second
  // time.
  EXPECT_TRUE(TakeTypeAhead().empty());
  EXPECT_EQ(rig.terminal().resumes, 1);
  EXPECT_FALSE(rig.terminal().suspended);
  // Empty hooks replace the registered ones, so tests run later in this process start without
  // them.
  SetChildTerminalHooks({});
}

}  // namespace
}  // namespace kxp::childrun
