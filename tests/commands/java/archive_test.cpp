/*
 * Runs `extract_java_archive` on small archives built in the test and checks the files left on
 * disk, the error text and the progress events. Each case gets its own Extracted, whose archive
 * lies inside the folder it is unpacked into, so cleaning up after a failure must spare the
 * archive. An Events object has to exist before the extraction whose events it is to show. Damaged
 * or oversized input must end in an error with nothing unpacked, while entries that point out of
 * the folder are skipped and the rest goes on.
 */
#include "commands/java/archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/archive.h"
#include "java_fixtures.h"
#include "support/archive_bomb.h"

namespace corvalith::commands::java {
namespace {

namespace stdfs = std::filesystem;
using test::java::Entry;
using test::java::Events;
using test::java::make_tar_gz;
using test::java::write_file;

// The target is one level below the temporary folder, so an entry that climbs out with `..` would
// land in `dir`, where the tests can look for it.
struct Extracted {
  testing::TempDir dir;
  stdfs::path target() const { return dir.path() / "staging"; }
  stdfs::path archive() const { return target() / "runtime.tar.gz"; }
};

// Packs the entries in the order given and unpacks them at once. The last two arguments come back
// in each event as `javaVersion` and `status`.
Status extract(Extracted& x, const std::vector<Entry>& entries) {
  write_file(x.archive(), make_tar_gz(entries));
  return extract_java_archive(x.archive(), x.target(), "neoforge_jdk", "Extracting JDK for NeoForge...");
}

TEST(JavaArchive, OneEventPerEntryWithItsShare) {
  // The share is rounded down: of three entries the first gives 100/3 = 33 and the second 200/3 =
  // 66. An archive without entries succeeds and sends no event, so nothing may divide by the
  // count.
  for (auto [count, want] : std::vector<std::pair<int, std::vector<std::string>>>{
           {4, {"extracting:25", "extracting:50", "extracting:75", "extracting:100"}},
           {3, {"extracting:33", "extracting:66", "extracting:100"}},
           {0, {}}}) {
    Extracted x;
    Events events;
    std::vector<Entry> entries;
    for (int i = 0; i < count; ++i) entries.push_back({"f" + std::to_string(i), Entry::File, "x"});
    ASSERT_TRUE(extract(x, entries).ok()) << count;
    EXPECT_EQ(events.stages(), want) << count;
    for (const auto& e : events.all()) {
      EXPECT_EQ(e.payload["status"], "Extracting JDK for NeoForge...");
      EXPECT_EQ(e.payload["javaVersion"], "neoforge_jdk");
      EXPECT_EQ(e.payload["total"], 100);
    }
  }
}

TEST(JavaArchive, KeepsExecutableBitsAndMakesMissingParents) {
  Extracted x;
  // The archive has no entries for `jdk/bin` or `jdk/lib`, so those folders must be made on the
  // way.
  ASSERT_TRUE(extract(x, {{"jdk/bin/java", Entry::File, "#!/bin/sh\n", 0755},
                          {"jdk/lib/data", Entry::File, "d", 0666}})
                  .ok());
  struct stat st;
  ASSERT_EQ(::stat((x.target() / "jdk/bin/java").c_str(), &st), 0);
  // The mask 0777 drops the file type bits that `st_mode` also carries. 0755 is kept, while 0666
  // loses its write bits for group and others and becomes 0644.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(::stat((x.target() / "jdk/lib/data").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u) << "nothing becomes group- or world-writable";
}

TEST(JavaArchive, EntriesLeavingTheFolderAreSkippedWithoutAnEvent) {
  Extracted x;
  Events events;
  // From `staging`, `../escaped` leads to `dir/escaped`, and `jdk/../../escaped2` goes down one
  // level and up two, to `dir/escaped2`. Skipping them does not make the extraction fail.
  ASSERT_TRUE(extract(x, {{"jdk/ok", Entry::File, "ok"},
                          {"../escaped", Entry::File, "bad"},
                          {"jdk/../../escaped2", Entry::File, "bad"},
                          {"/tmp/corvalith-absolute-entry", Entry::File, "bad"}})
                  .ok());
  EXPECT_TRUE(stdfs::exists(x.target() / "jdk/ok"));
  EXPECT_FALSE(stdfs::exists(x.dir.path() / "escaped"));
  EXPECT_FALSE(stdfs::exists(x.dir.path() / "escaped2"));
  EXPECT_FALSE(stdfs::exists("/tmp/corvalith-absolute-entry"));
  // The skipped entries still count, so the last event stays at 25.
  EXPECT_EQ(events.stages(), std::vector<std::string>{"extracting:25"});
}

TEST(JavaArchive, LinksInsideAreKeptLinksOutsideAreRefused) {
  Extracted x;
  // This file is real, so a link wrongly made to it would resolve and expose its content. From
  // `staging/jdk`, `../../secret` leads here; a hard link's target is taken from the top of the
  // archive, so there `../secret` is enough.
  write_file(x.dir.path() / "secret", "outside");
  ASSERT_TRUE(extract(x, {{"jdk/legal/java.base/LICENSE", Entry::File, "license"},
                          {"jdk/legal/java.xml/LICENSE", Entry::Symlink, "../java.base/LICENSE"},
                          {"jdk/lib/hard", Entry::Hardlink, "jdk/legal/java.base/LICENSE"},
                          {"jdk/out", Entry::Symlink, "../../secret"},
                          {"jdk/abs", Entry::Symlink, "/etc"},
                          {"jdk/hard-out", Entry::Hardlink, "../secret"},
                          // A link that only looks inside on its text: "b" is itself a link to
                          // the top, so "b/.." would lead above it.
                          {"jdk/sub/b", Entry::Symlink, "../.."},
                          {"jdk/sub/c", Entry::Symlink, "b/../../secret"},
                          // A file written through a link folder would land outside.
                          {"jdk/up", Entry::Symlink, ".."},
                          {"jdk/up/written", Entry::File, "x"}})
                  .ok());
  const auto t = x.target();
  EXPECT_TRUE(stdfs::is_symlink(t / "jdk/legal/java.xml/LICENSE"));
  // Reading through the link must give the licence text, which shows that the relative target was
  // kept and still resolves.
  EXPECT_EQ(test::java::sha256_hex("license"), [&] {
    std::ifstream in(t / "jdk/legal/java.xml/LICENSE");
    return test::java::sha256_hex(std::string(std::istreambuf_iterator<char>(in), {}));
  }());
  // On disk a hard link is an ordinary file, so there is no link to ask for here.
  EXPECT_TRUE(stdfs::is_regular_file(t / "jdk/lib/hard"));
  // `symlink_status` looks at the link itself. A plain `exists` follows it and would also be false
  // for a link that was made but leads nowhere.
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(t / "jdk/out")));
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(t / "jdk/abs")));
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(t / "jdk/hard-out")));
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(t / "jdk/sub/c")));
  // Links are made last, so "jdk/up/written" went into a real folder below the target.
  EXPECT_FALSE(stdfs::exists(x.target().parent_path() / "written"));
  EXPECT_TRUE(stdfs::is_regular_file(stdfs::symlink_status(t / "jdk/up/written")));
}

TEST(JavaArchive, UnreadableArchivesWriteNothing) {
  {
    Extracted x;
    // `rfind` with position 0 below matches just at the start of the text, so it tests the prefix
    // and leaves the reader's own wording open.
    write_file(x.archive(), "this is not an archive at all, just some text that is long enough");
    auto st = extract_java_archive(x.archive(), x.target(), "27", "Extracting Java 27...");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().rfind("Failed to read tar.gz archive: ", 0), 0u) << st.error();
  }
  {
    Extracted x;
    std::vector<Entry> entries = {{"jdk/a", Entry::File, std::string(200000, 'a')},
                                  {"jdk/b", Entry::File, std::string(200000, 'b')}};
    std::string bytes = make_tar_gz(entries);
    // Half of the compressed bytes keeps a valid beginning, so the damage shows up only while
    // reading on. No folder and no event may come of it, not even for `jdk/a`.
    write_file(x.archive(), bytes.substr(0, bytes.size() / 2));
    Events events;
    auto st = extract_java_archive(x.archive(), x.target(), "27", "Extracting Java 27...");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().rfind("Failed to read tar.gz archive: ", 0), 0u) << st.error();
    EXPECT_FALSE(stdfs::exists(x.target() / "jdk"));
    EXPECT_TRUE(events.all().empty());
  }
  {
    // No archive was written here, which must be told apart from a damaged one: the error says
    // open, not read.
    Extracted x;
    auto st = extract_java_archive(x.archive(), x.target(), "27", "Extracting Java 27...");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().rfind("Failed to open archive: ", 0), 0u) << st.error();
  }
}

TEST(JavaArchive, AFileWhereAFolderMustGoFailsAndTakesBackWhatItWrote) {
  Extracted x;
  // `jdk` is written as a file first, so making the folder `jdk/bin` fails with ENOTDIR, which is
  // 20 on Linux. The file is then removed again, but the archive beside it stays, so the target
  // folder cannot simply be wiped.
  auto st = extract(x, {{"jdk", Entry::File, "a file"}, {"jdk/bin/java", Entry::File, "x"}});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Failed to create parent directory: Not a directory (os error 20)");
  EXPECT_FALSE(stdfs::exists(x.target() / "jdk"));
  EXPECT_TRUE(stdfs::exists(x.archive()));
}

// A small archive that would unpack into far more than a runtime holds stops at its bound,
// and nothing of it stays: not the bomb, not the ordinary entries before it.
TEST(JavaArchive, AnArchiveBombIsRefusedAndLeavesNothing) {
  for (auto format : {test::BombFormat::TarGz, test::BombFormat::Zip}) {
    Extracted x;
    const stdfs::path archive =
        x.target() / (format == test::BombFormat::Zip ? "runtime.zip" : "runtime.tar.gz");
    // The harmless `jdk/release` comes before the large entry, so there is something already
    // written to take back. The large one unpacks to 64 MiB.
    write_file(archive, test::make_bomb(format, {{"jdk/release", "JAVA_VERSION=\"21\"\n"}}, "jdk/lib/modules",
                                        64u << 20));
    auto st = extract_java_archive(archive, x.target(), "21", "Extracting Java 21...");
    ASSERT_FALSE(st.ok());
    EXPECT_TRUE(st.error().starts_with("Failed to extract file: the archive unpacks to more than ")) << st.error();
    EXPECT_FALSE(stdfs::exists(x.target() / "jdk"));
    // The one thing left in the folder is the archive itself.
    EXPECT_EQ(std::distance(stdfs::directory_iterator(x.target()), stdfs::directory_iterator()), 1);
  }
}

// An archive of more entries, or deeper ones, than any runtime holds is refused before it
// writes anything; one at the nesting bound unpacks.
TEST(JavaArchive, EntryAndNestingBoundsRefuseBeforeAnythingIsWritten) {
  // Builds a name with `depth` parts: 1 gives `jdk`, 3 gives `jdk/d/d`.
  auto chain = [](size_t depth) {
    std::string name = "jdk";
    for (size_t i = 1; i < depth; ++i) name += "/d";
    return name;
  };
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"65,537 empty files",
       test::make_entries(test::BombFormat::TarGz, archive::kMaxEntries + 1,
                          [](size_t i) { return "jdk/lib/f" + std::to_string(i); }),
       "Failed to read tar.gz archive: the archive holds more than 65536 entries"},
      {"a file 65 deep", test::make_entries(test::BombFormat::TarGz, 1, [&](size_t) { return chain(65); }),
       "Failed to read tar.gz archive: the archive nests an entry more than 64 folders deep"},
      {"2,000 nested folders",
       test::make_entries(test::BombFormat::TarGz, 2000, [&](size_t i) { return chain(i + 1) + "/"; }),
       "Failed to read tar.gz archive: the archive nests an entry more than 64 folders deep"},
  };
  // The full error text is compared, so it also shows which of the two bounds stopped the archive.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Extracted x;
    write_file(x.archive(), c.bytes);
    Events events;
    auto st = extract_java_archive(x.archive(), x.target(), "21", "Extracting Java 21...");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), c.error);
    EXPECT_EQ(std::distance(stdfs::directory_iterator(x.target()), stdfs::directory_iterator()), 1);
    EXPECT_TRUE(events.all().empty());
  }

  Extracted x;
  // Entries 0 to 62 are folders with 1 to 63 parts, marked by the trailing slash, and entry 63 is
  // a file with 64 parts. That is the deepest name allowed; one part more is refused above.
  write_file(x.archive(), test::make_entries(test::BombFormat::TarGz, 64, [&](size_t i) {
               return i + 1 < 64 ? chain(i + 1) + "/" : chain(64);
             }));
  ASSERT_TRUE(extract_java_archive(x.archive(), x.target(), "21", "Extracting Java 21...").ok());
  EXPECT_TRUE(stdfs::is_regular_file(x.target() / chain(64)));
}

}  // namespace
}  // namespace corvalith::commands::java
