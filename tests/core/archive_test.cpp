/*
 * Exercises the archive reader on zip and tar.gz bytes built in memory, and the rollback helper on
 * a real folder. A reader is opened with limits and stepped with next(); the current entry's
 * content is then taken with read() or read_all(), or passed over with skip(). The tests pin down
 * where each bound takes hold: total size, ratio to the packed size, entry count, nesting depth
 * and a caller's limit for one entry. Some inputs are read again without bounds, which shows that
 * the limit refused them and not their format.
 */
#include "core/archive.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/archive_bomb.h"
#include "test_env.h"

namespace corvalith::archive {
namespace {

namespace stdfs = std::filesystem;
using test::BombFormat;
using test::make_bomb;

TEST(Archive, EntryNamesBecomeRelativePathsOrNothing) {
  struct Row {
    std::string_view name;
    // No value means the name is refused, while an empty string is a valid name for the archive's
    // root itself. A ".." may only undo a folder already entered: "jdk/../../evil" goes down one
    // and up two, so it is refused.
    std::optional<std::string> want;
  } rows[] = {
      {"jdk/bin/java", "jdk/bin/java"},
      {"./jdk/./bin/", "jdk/bin"},
      {"jdk\\bin\\java.exe", "jdk/bin/java.exe"},
      {"jdk/lib/../bin/java", "jdk/bin/java"},  // leaves only a folder entered earlier
      {"./", ""},
      {"../evil", std::nullopt},
      {"jdk/../../evil", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"\\evil", std::nullopt},
      {"C:/Windows/evil", std::nullopt},
      {"c:evil", std::nullopt},
      {std::string_view("jdk/a\0b", 7), std::nullopt},
  };
  // The row with a zero byte gives its length explicitly; as a plain literal it would end at
  // "jdk/a" and pass as a valid name.
  for (const auto& row : rows) EXPECT_EQ(normalized_entry_path(row.name), row.want) << row.name;
}

Reader open(std::string_view bytes, Format format, Limits limits) {
  auto opened = Reader::open_memory(bytes, format, limits);
  // ASSERT macros need a function returning void, so the cause is recorded here first; std::get
  // then throws on a failed open and ends the test.
  if (auto* e = std::get_if<Reader::OpenError>(&opened)) ADD_FAILURE() << e->cause;
  return std::move(std::get<Reader>(opened));
}

// What a bomb hands out before it is refused: nothing past the bound, from either format,
// by the ratio to its own size or by the total.
TEST(Archive, ContentPastTheBoundIsRefusedBeforeItIsHandedOn) {
  for (BombFormat f : {BombFormat::Zip, BombFormat::TarGz}) {
    const Format format = f == BombFormat::Zip ? Format::Zip : Format::TarGz;
    SCOPED_TRACE(std::string(format_name(format)));
    const std::string bomb = make_bomb(f, {{"a.txt", "hello"}}, "zeros", 64u << 20);
    ASSERT_LT(bomb.size(), 1u << 20);
    struct Case {
      // The first number bounds the total in bytes, the second the ratio to the packed size, and
      // zero turns that bound off, so each case tests one bound alone.
      Limits limits;
      uint64_t allowance;
    } cases[] = {
        {{0, 20}, std::max<uint64_t>(bomb.size() * 20, kRatioFloor)},
        {{4u << 20, 0}, 4u << 20},
    };
    for (const auto& c : cases) {
      Reader r = open(bomb, format, c.limits);
      EXPECT_EQ(r.allowance(), c.allowance);
      uint64_t handed = 0;
      auto first = r.next();
      ASSERT_TRUE(first && *first);
      EXPECT_EQ((*first)->name, "a.txt");
      EXPECT_EQ(*r.read_all(100), "hello");
      auto second = r.next();
      ASSERT_TRUE(second && *second);
      auto st = r.read([&](std::string_view piece) -> Status {
        handed += piece.size();
        return {};
      });
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error(), too_large_text(c.allowance));
      // The 5 is the "hello" already read: the allowance is spent by all entries together, not
      // granted anew for each.
      EXPECT_LE(handed + 5, c.allowance);
    }
    // Unbounded, the same archive reads through.
    Reader r = open(bomb, format, {});
    ASSERT_TRUE(r.next().ok());
    // Passes over "hello", so the count below covers the second entry alone and must be exactly 64
    // MiB.
    ASSERT_TRUE(r.skip().ok());
    ASSERT_TRUE(r.next().ok());
    uint64_t all = 0;
    ASSERT_TRUE(r.read([&](std::string_view p) -> Status {
                   all += p.size();
                   return {};
                 }).ok());
    EXPECT_EQ(all, 64u << 20);
  }
}

// Entries up to the bound read; the one past it is refused before it is handed out, and so
// is a name nested deeper than the bound, in either format.
TEST(Archive, EntriesAndTheirNestingAreBounded) {
  for (BombFormat f : {BombFormat::Zip, BombFormat::TarGz}) {
    const Format format = f == BombFormat::Zip ? Format::Zip : Format::TarGz;
    SCOPED_TRACE(std::string(format_name(format)));
    // Counts entries until next() answers with an empty one, the end of the archive. A refusal
    // leaves through CV_ASSIGN and becomes the lambda's own error.
    auto entries_read = [&](const std::string& bytes, Limits limits) -> Result<uint64_t> {
      Reader r = open(bytes, format, limits);
      for (uint64_t n = 0;; ++n) {
        CV_ASSIGN(auto e, r.next());
        if (!e) return n;
      }
    };
    const auto numbered = [](size_t i) { return "f" + std::to_string(i); };
    EXPECT_EQ(*entries_read(test::make_entries(f, kMaxEntries, numbered), {}), kMaxEntries);
    const std::string over = test::make_entries(f, kMaxEntries + 1, numbered);
    EXPECT_EQ(entries_read(over, {}).error(), "the archive holds more than 65536 entries");
    // Zero lifts the entry bound, so the very bytes refused above now read to the end.
    EXPECT_EQ(*entries_read(over, {.max_entries = 0}), kMaxEntries + 1);

    // Builds a name of depth parts: nested(3) is "a/a/a", and with "/./" as separator "a/./a/./a",
    // which must count as three as well.
    auto nested = [](uint32_t depth, std::string_view sep = "/") {
      std::string name = "a";
      for (uint32_t i = 1; i < depth; ++i) name += std::string(sep) + "a";
      return name;
    };
    struct Case {
      std::string name;
      bool refused;
    } cases[] = {
        {nested(kMaxDepth), false},
        {"./" + nested(kMaxDepth, "/./") + "/", false},  // "." and empty parts do not count
        {nested(kMaxDepth + 1), true},
        {nested(2000), true},
    };
    for (const auto& c : cases) {
      auto got = entries_read(test::make_entries(f, 1, [&](size_t) { return c.name; }), {});
      if (c.refused) EXPECT_EQ(got.error(), "the archive nests an entry more than 64 folders deep");
      else EXPECT_EQ(*got, 1u) << got.error();
    }
  }
}

TEST(Archive, AnEntryReadIntoMemoryStopsAtItsOwnLimit) {
  const std::string bomb = make_bomb(BombFormat::Zip, {}, "install_profile.json", 16u << 20);
  Reader r = open(bomb, Format::Zip, {});
  ASSERT_TRUE(r.next().ok());
  // The reader has no limits of its own, so only the 8 MiB passed here can refuse the 16 MiB
  // entry.
  auto whole = r.read_all(8u << 20);
  ASSERT_FALSE(whole.ok());
  EXPECT_EQ(whole.error(), "the archive unpacks to more than 8 MiB");
}

TEST(Archive, ARollbackTakesBackOnlyWhatWasMade) {
  testing::TempDir dir;
  const stdfs::path old_file = dir.path() / "old";
  std::ofstream(old_file) << "kept";
  {
    // Never committed, so the end of the block undoes both recorded paths. The older file beside
    // them was not passed to made() and is left alone.
    Rollback r;
    stdfs::create_directory(dir.path() / "made");
    r.made(dir.path() / "made");
    std::ofstream(dir.path() / "made" / "file") << "x";
    r.made(dir.path() / "made" / "file");
  }
  EXPECT_FALSE(stdfs::exists(dir.path() / "made"));
  EXPECT_TRUE(stdfs::exists(old_file));
  {
    Rollback r;
    std::ofstream(dir.path() / "stays") << "x";
    r.made(dir.path() / "stays");
    // After this the end of the block removes nothing.
    r.commit();
  }
  EXPECT_TRUE(stdfs::exists(dir.path() / "stays"));
}

}  // namespace
}  // namespace corvalith::archive
