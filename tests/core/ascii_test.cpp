#include "core/ascii.h"

#include <gtest/gtest.h>

namespace corvalith::ascii {
namespace {

// Only A-Z fold: UTF-8 and other bytes above 0x7F pass through, and so do the neighbours of
// the letters.
TEST(Ascii, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(to_lower("HTTPS://Ex.ORG/Ä\xC3\x84\xC0@[`{"), "https://ex.org/Ä\xC3\x84\xC0@[`{");

  EXPECT_TRUE(iequals("Content-Length", "content-LENGTH"));
  EXPECT_FALSE(iequals("content-length", "content-lengths"));
  EXPECT_FALSE(iequals("\xC3\x84", "\xC3\xA4"));  // Ä and ä are not ASCII
  EXPECT_TRUE(istarts_with("DATA:image/png;base64,", "data:image/"));
  EXPECT_FALSE(istarts_with("data:", "data:image/"));
  EXPECT_TRUE(istarts_with("x", ""));
}

// trim takes the C white space; trim_ows only HTTP's spaces and tabs, so a line end stays.
TEST(Ascii, TrimsCWhiteSpaceOrHttpOptionalWhiteSpace) {
  EXPECT_EQ(trim(" \t\v\f\r\n a b \r\n"), "a b");
  EXPECT_EQ(trim(" \n "), "");
  EXPECT_EQ(trim_ows(" \t a b\t "), "a b");
  EXPECT_EQ(trim_ows(" a\r\n"), "a\r\n");
  EXPECT_EQ(trim_ows("\t \t"), "");
}

}  // namespace
}  // namespace corvalith::ascii
