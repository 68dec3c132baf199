/*
 * Checks the console reporters: the printed name is whatever follows the last backslash, so
 * slashes stay in it, error puts a prefix before the text and a newline after it, debug adds the
 * prefix alone, and fatal exits with status 1.
 */
#include <gtest/gtest.h>

#include "trs.h"

TEST(Reporters, ProgramNameIsTextAfterLastBackslash) {
  set_program_name("C:\\TRS80\\pelion.exe");
  EXPECT_STREQ(program_name, "pelion.exe");
  set_program_name("/usr/bin/pelion");
  EXPECT_STREQ(program_name, "/usr/bin/pelion");
}

TEST(Reporters, ErrorWritesPrefixAndNewline) {
  set_program_name("pelion");
  testing::internal::CaptureStderr();
  error("disk %d missing", 3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "pelion ERROR: disk 3 missing\n");
  testing::internal::CaptureStderr();
  debug("value %x", 0x2a);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "pelion debug: value 2a");
}

TEST(Reporters, FatalExitsWithStatusOne) {
  set_program_name("pelion");
  EXPECT_EXIT(fatal("no display"), testing::ExitedWithCode(1), "pelion FATAL ERROR: no display");
}
