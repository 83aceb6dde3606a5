/*
 * Checks the guards that turn names and paths from outside into file system paths. One function
 * takes a single name, one a slash-separated path below a root, and one a whole path that may lie
 * anywhere. Each returns a result that holds either the path or an error text.
 */
#include "core/safe_path.h"

#include <gtest/gtest.h>

namespace corvalith {
namespace {

const std::filesystem::path kRoot = "/data/root";

TEST(SafePath, ChildPathAcceptsPlainNames) {
  EXPECT_EQ(*child_path(kRoot, "My Profile"), kRoot / "My Profile");
  EXPECT_EQ(*child_path(kRoot, "1.20.4"), kRoot / "1.20.4");
  // A name may begin with two dots; it is the exact name ".." that is refused.
  EXPECT_EQ(*child_path(kRoot, "..hidden"), kRoot / "..hidden");
}

TEST(SafePath, ChildPathRefusesEscapes) {
  // The explicit length of 3 keeps the NUL and the y in view; built from the bare literal, the
  // view would end after x and be accepted as a plain name.
  for (std::string_view bad : {std::string_view(""), std::string_view("."), std::string_view(".."),
                               std::string_view("a/b"), std::string_view("a\\b"), std::string_view("/etc"),
                               std::string_view("\\\\server\\share"), std::string_view("x\0y", 3),
                               std::string_view("../up")}) {
    EXPECT_FALSE(child_path(kRoot, bad).ok()) << "accepted: " << bad;
  }
}

TEST(SafePath, RelativePathUnderRoot) {
  EXPECT_EQ(*relative_path_under(kRoot, "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar"),
            kRoot / "org" / "lwjgl" / "lwjgl" / "3.3.1" / "lwjgl-3.3.1.jar");
  EXPECT_EQ(*relative_path_under(kRoot, "ab/abcdef"), kRoot / "ab" / "abcdef");
  // An archive's folder entry ends in one "/".
  EXPECT_EQ(*relative_path_under(kRoot, "META-INF/"), kRoot / "META-INF");
}

TEST(SafePath, RelativePathRefusesEscapes) {
  for (std::string_view bad : {"", "/etc/passwd", "../x", "a/../../x", "a/./b", "./a", "a//b", "a\\..\\b",
                               "a/..", "//", "a//"}) {
    EXPECT_FALSE(relative_path_under(kRoot, bad).ok()) << "accepted: " << bad;
  }
  EXPECT_FALSE(relative_path_under(kRoot, std::string_view("a/b\0/c", 6)).ok());
}

TEST(SafePath, ControlCharactersAreRefusedInEveryOutsideName) {
  for (std::string_view bad : {"a\nb.jar", "a\rb", "tab\there", "bell\a", "del\x7f", "c1 \xC2\x85 next line",
                               "esc\x1b[31m.jar"}) {
    SCOPED_TRACE(bad);
    auto child = child_path(kRoot, bad);
    ASSERT_FALSE(child.ok());
    EXPECT_EQ(child.error(), "invalid path: control characters are not allowed");
    // The bad name sits in the middle part here, so the check has to cover more than the last
    // component.
    auto nested = relative_path_under(kRoot, "org/" + std::string(bad) + "/x.jar");
    ASSERT_FALSE(nested.ok());
    EXPECT_EQ(nested.error(), "invalid path: control characters are not allowed");
  }
  // Other characters past ASCII are names like any other.
  EXPECT_TRUE(child_path(kRoot, "caf\xC3\xA9 \xC2\xA0mod.jar").ok());
}

TEST(SafePath, AnOutsidePathIsTakenWholeOrRefusedForNul) {
  EXPECT_EQ(*outside_path("/home/p/skin.png"), std::filesystem::path("/home/p/skin.png"));
  EXPECT_EQ(*outside_path("../relative ok"), std::filesystem::path("../relative ok"));
  // Length 10 carries the text past its NUL. Cut there, it would name a.txt instead of the .png
  // file that was given.
  auto cut = outside_path(std::string_view("a.txt\0.png", 10));
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error(), "invalid path: NUL is not allowed");
}

}  // namespace
}  // namespace corvalith
