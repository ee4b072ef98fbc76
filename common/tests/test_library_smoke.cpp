/*
 * Checks that the library's version function links and returns "1.4".
 */
#include <gtest/gtest.h>
#include <cstring>

extern "C" const char* ZolCommonFuncVersion();

TEST(LibrarySmoke, ReportsItsVersion) { EXPECT_STREQ("1.4", ZolCommonFuncVersion()); }
