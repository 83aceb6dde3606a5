#include "core/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvalith::utf8 {
namespace {

// The check and both mends over the sequences that are nearly UTF-8: the two policies part
// where a cut-short or out-of-range sequence spans several bytes.
TEST(Utf8, OneCheckAndTwoReplacementPolicies) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    bool valid;
    std::string each_byte, each_subpart;
  };
  const std::vector<Case> cases = {
      {"plain ü \xF0\x9F\x98\x80", true, "plain ü \xF0\x9F\x98\x80", "plain ü \xF0\x9F\x98\x80"},
      {"x\xE2\x82", false, "x" + R + R, "x" + R},                 // cut short at the end
      {"\xE2\x82y", false, R + R + "y", R + "y"},                 // cut short before ASCII
      {"\xED\xA0\x80", false, R + R + R, R + R + R},              // a surrogate
      {"\xC0\xAF", false, R + R, R + R},                          // overlong
      {"\xF4\x90\x80\x80", false, R + R + R + R, R + R + R + R},  // past U+10FFFF
      {"\xF0\x9F\x98", false, R + R + R, R},
      {"a\xFF" "b\x80", false, "a" + R + "b" + R, "a" + R + "b" + R},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid(c.in), c.valid) << c.in;
    EXPECT_EQ(mend(c.in), c.each_byte) << c.in;
    EXPECT_EQ(mend(c.in, Replace::EachByte), c.each_byte) << c.in;
    EXPECT_EQ(mend(c.in, Replace::EachMaximalSubpart), c.each_subpart) << c.in;
  }
}

}  // namespace
}  // namespace corvalith::utf8
