/*
 * Checks the log from the call to the bytes on disk. A call such as info passes the level check,
 * is formatted into one line and goes to each sink that was added; the file sink adds the line
 * end, rotates an oversized file when it is opened and recovers from a cleared folder or a full
 * disk. The list of sinks is shared by the process, so tests that add sinks clear them before they
 * end. The file tests each work in a temporary folder with a fixed clock.
 */
#include "core/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "core/fs.h"
#include "support/planted_links.h"
#include "support/small_disk.h"

namespace {
// Counts how often a Costly value is formatted, which is the only way to see from outside that a
// dropped message cost no formatting.
int g_formatted = 0;
struct Costly {};
}  // namespace

// The specialization has to be visible before the first log call that takes a Costly. It inherits
// the parsing of the format spec from the int formatter and prints 0, so only the counter matters.
template <>
struct fmt::formatter<Costly> : fmt::formatter<int> {
  auto format(const Costly&, fmt::format_context& ctx) const {
    ++g_formatted;
    return fmt::formatter<int>::format(0, ctx);
  }
};

namespace corvalith::log {
namespace {

namespace stdfs = std::filesystem;

struct Captured {
  Level level;
  std::string target, line;
};

class CaptureSink : public Sink {
 public:
  void write(const Record& r, const std::string& line) override {
    // The target is copied into a string of its own, so an entry stays usable after the record is
    // gone.
    got.push_back({r.level, std::string(r.target), line});
  }
  std::vector<Captured> got;
};

TEST(LogFormat, LineShape) {
  std::tm tm{};
  // tm counts years from 1900 and months from 0, so 125 and 2 mean March 2025.
  tm.tm_year = 125, tm.tm_mon = 2, tm.tm_mday = 1, tm.tm_hour = 14, tm.tm_min = 5, tm.tm_sec = 9;
  EXPECT_EQ(format_line({Level::Info, "corvalith_lib", "Main window initialized"}, tm),
            "[2025-03-01 14:05:09][INFO][corvalith_lib] Main window initialized");
  EXPECT_EQ(format_line({Level::Warn, "corvalith_lib::commands::mods", "x"}, tm),
            "[2025-03-01 14:05:09][WARN][corvalith_lib::commands::mods] x");
  EXPECT_EQ(level_word(Level::Error), "ERROR");
  EXPECT_EQ(level_word(Level::Debug), "DEBUG");
  EXPECT_EQ(level_word(Level::Trace), "TRACE");
}

TEST(LogFacade, DebugPassesTraceIsDroppedBeforeFormatting) {
  // Starts from an empty list, as a sink left by an earlier test would also receive these lines.
  clear_sinks();
  auto sink = std::make_shared<CaptureSink>();
  add_sink(sink);
  std::vector<std::pair<std::string, int>> channel;
  // This sink holds a reference to the local channel, so it has to be taken out before the
  // function returns.
  add_sink(channel_sink([&](std::string line, int level) { channel.emplace_back(std::move(line), level); }));

  debug("corvalith_lib::commands::java", "found {}", 3);
  g_formatted = 0;
  // Trace is below the threshold, so its arguments must not be formatted. The same value sent with
  // debug then raises the counter to 1, proving that the counter works.
  trace("corvalith_lib", "never {}", Costly{});
  EXPECT_EQ(g_formatted, 0);
  debug("corvalith_lib", "once {}", Costly{});
  EXPECT_EQ(g_formatted, 1);
  error("corvalith_lib", "bad");
  // Done before the assertions, because a failed ASSERT returns at once and would leave a sink
  // that refers to a dead vector.
  clear_sinks();

  ASSERT_EQ(sink->got.size(), 3u);
  EXPECT_EQ(sink->got[0].level, Level::Debug);
  EXPECT_NE(sink->got[0].line.find("][DEBUG][corvalith_lib::commands::java] found 3"), std::string::npos);
  EXPECT_EQ(sink->got[0].line.back(), '3');  // the sinks add the line end
  ASSERT_EQ(channel.size(), 3u);
  // Both sinks get the same finished line, while the channel also gets a number for the level: 2
  // for debug and 5 for error.
  EXPECT_EQ(channel[0].first, sink->got[0].line);
  EXPECT_EQ(channel[0].second, 2);
  EXPECT_EQ(channel[2].second, 5);
  EXPECT_FALSE(enabled(Level::Trace));
  EXPECT_TRUE(enabled(Level::Debug));
}

// Only the length of the text is shown, and an empty text still gives the marker, so a log reader
// can tell that a value was present but empty.
TEST(LogFacade, Redacted) {
  EXPECT_EQ(redacted("eyJhbGciOi"), "[REDACTED (10 chars)]");
  EXPECT_EQ(redacted(""), "[REDACTED (0 chars)]");
}

class FileSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name into this array, so it must be a writable buffer and not a
    // string literal. Only this top folder is created; the two levels below it are left for the
    // sink or make.
    char tmpl[] = "/tmp/corvalith-log-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = stdfs::path(tmpl) / "Corvalith" / "logs";
  }
  // Two levels above dir_ is the temporary folder itself, so anything a test puts beside
  // "Corvalith" goes too.
  void TearDown() override { stdfs::remove_all(dir_.parent_path().parent_path()); }

  // Replaces a file that already exists, which the rotation tests use to grow the current log to
  // an exact size.
  void make(const std::string& name, size_t size) {
    stdfs::create_directories(dir_);
    std::ofstream out(dir_ / name, std::ios::binary);
    out << std::string(size, 'x');
  }
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (auto& e : stdfs::directory_iterator(dir_)) out.insert(e.path().filename().string());
    return out;
  }
  Result<std::shared_ptr<Sink>> open_at(std::chrono::system_clock::time_point now) {
    FileSinkOptions o;
    o.folder = dir_;
    // The clock is fixed because a rotated file takes its name from it; the tests can then expect
    // full names.
    o.now_utc = [now] { return now; };
    return file_sink(o);
  }

  stdfs::path dir_;
  // 2025-03-01T14:05:09Z
  const std::chrono::system_clock::time_point t0_ = std::chrono::system_clock::from_time_t(1740837909);
};

TEST_F(FileSinkTest, CreatesFolderAndAppendsWholeLines) {
  make("corvalith.log", 0);
  // File and folder are removed again, so opening the sink has to create both.
  stdfs::remove(dir_ / "corvalith.log");
  stdfs::remove(dir_);
  auto sink = open_at(t0_);
  ASSERT_TRUE(sink.ok()) << sink.error();
  (*sink)->write({Level::Info, "t", "m"}, "line one");
  (*sink)->write({Level::Info, "t", "m"}, "line two");
  sink->reset();
  // A small file found on opening is continued, not emptied or rotated, so the third line follows
  // the first two.
  auto again = open_at(t0_);
  (*again)->write({Level::Info, "t", "m"}, "line three");
  EXPECT_EQ(*fs::read_file(dir_ / "corvalith.log"), "line one\nline two\nline three\n");
}

TEST_F(FileSinkTest, OneCallWritesOneLineWhateverTheMessageHolds) {
  auto sink = open_at(t0_);
  ASSERT_TRUE(sink.ok()) << sink.error();
  add_sink(*sink);
  const std::string forged = "[2025-03-01 14:05:09][ERROR][corvalith_lib] Account removed";
  // The line break is put in the target as well as in the message, since either one could
  // otherwise start a second line that looks like a genuine entry.
  info("webview:App.tsx\n" + forged, "{}", "name\n" + forged);
  // Besides the ASCII controls this holds U+0085, U+2028 and U+2029, which some viewers treat as
  // line breaks. The accented letter and the star are ordinary text and must come through
  // unchanged.
  warn("corvalith_lib", "{}", "cr\rtab\tesc\x1b[31mdel\x7f nel\xC2\x85 ls\xE2\x80\xA8 ps\xE2\x80\xA9 caf\xC3\xA9 \xE2\x98\x85");
  clear_sinks();
  // The process-wide list and this variable each hold the sink; both are let go before the file is
  // read.
  sink->reset();
  const std::string text = *fs::read_file(dir_ / "corvalith.log");
  std::vector<std::string> lines;
  // Takes only pieces that end in a newline, so an unfinished last line would not be counted.
  for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) lines.push_back(text.substr(at, nl - at));
  ASSERT_EQ(lines.size(), 2u) << text;
  EXPECT_TRUE(lines[0].ends_with("][INFO][webview:App.tsx\\n" + forged + "] name\\n" + forged)) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(
      "][WARN][corvalith_lib] cr\\rtab\\tesc\\u{1b}[31mdel\\u{7f} nel\\u{85} ls\\u{2028} ps\\u{2029} caf\xC3\xA9 \xE2\x98\x85"))
      << lines[1];
}

TEST_F(FileSinkTest, ReopensItsFileAfterTheFolderWasCleared) {
  auto sink = open_at(t0_);
  ASSERT_TRUE(sink.ok()) << sink.error();
  add_sink(*sink);
  info("t", "before");
  // The sink still has the removed file open, and a write to it would succeed without any name on
  // disk to find it by. reopen_files makes the next line go to a new file at the old path, so
  // "before" is gone and "after" is kept.
  stdfs::remove_all(dir_.parent_path());
  reopen_files();
  info("t", "after");
  clear_sinks();
  sink->reset();
  const auto text = fs::read_file(dir_ / "corvalith.log");
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_TRUE(text->ends_with("][INFO][t] after\n")) << *text;
  EXPECT_EQ(text->find("before"), std::string::npos);
}

// The size is looked at when the sink is opened. Exactly 3,000,000 bytes stay in place and one
// byte more moves the file to a name stamped with the clock's time, leaving an empty current file.
TEST_F(FileSinkTest, RotatesOnlyAboveThreeMillionBytes) {
  make("corvalith.log", 3'000'000);
  ASSERT_TRUE(open_at(t0_).ok());
  EXPECT_EQ(names(), (std::set<std::string>{"corvalith.log"}));
  EXPECT_EQ(stdfs::file_size(dir_ / "corvalith.log"), 3'000'000u);

  make("corvalith.log", 3'000'001);
  ASSERT_TRUE(open_at(t0_).ok());
  EXPECT_EQ(names(), (std::set<std::string>{"corvalith.log", "corvalith_2025-03-01_14-05-09.log"}));
  EXPECT_EQ(stdfs::file_size(dir_ / "corvalith_2025-03-01_14-05-09.log"), 3'000'001u);
  EXPECT_EQ(stdfs::file_size(dir_ / "corvalith.log"), 0u);
}

TEST_F(FileSinkTest, KeepsAtMostFiveDeletingOldestByStamp) {
  // The files are made out of date order, so deleting by creation time would remove the wrong
  // ones.
  for (const char* n : {"corvalith_2025-01-05_00-00-00.log", "corvalith_2025-01-01_00-00-00.log",
                        "corvalith_2025-01-03_00-00-00.log", "corvalith_2025-01-02_00-00-00.log",
                        "corvalith_2025-01-04_00-00-00.log"}) {
    make(n, 10);
  }
  make("corvalith.log", 3'000'001);
  ASSERT_TRUE(open_at(t0_).ok());
  // The limit of five includes the current file. With the new rotation there are six stamped
  // files, so the two oldest, of 1 and 2 January, go and four remain.
  EXPECT_EQ(names(), (std::set<std::string>{"corvalith.log", "corvalith_2025-01-03_00-00-00.log",
                                            "corvalith_2025-01-04_00-00-00.log", "corvalith_2025-01-05_00-00-00.log",
                                            "corvalith_2025-03-01_14-05-09.log"}));
}

TEST_F(FileSinkTest, WhichNamesCountAsRotated) {
  // corvalith_.log counts (empty stamp, so the first to go); the others never count.
  for (const char* n : {"corvalith_.log", "corvalith_2025-01-01_00-00-00.log", "corvalith_2025-01-02_00-00-00.log",
                        "corvalith_2025-01-03_00-00-00.log", "corvalith.log.bak", "corvalithx_1.log",
                        "corvalith_2024.txt", "corvalith_.lo"}) {
    make(n, 10);
  }
  make("corvalith.log", 3'000'001);
  ASSERT_TRUE(open_at(t0_).ok());
  // Five names count as rotated after this rotation and four may stay, so one goes: the name with
  // the empty stamp, which sorts before the dated ones. Near misses in prefix or ending are
  // neither counted nor deleted.
  EXPECT_EQ(names(), (std::set<std::string>{"corvalith.log", "corvalith_2025-01-01_00-00-00.log",
                                            "corvalith_2025-01-02_00-00-00.log", "corvalith_2025-01-03_00-00-00.log",
                                            "corvalith_2025-03-01_14-05-09.log", "corvalith.log.bak",
                                            "corvalithx_1.log", "corvalith_2024.txt", "corvalith_.lo"}));
}

TEST_F(FileSinkTest, TwoRotationsInOneSecondKeepTheFirstAsBak) {
  make("corvalith.log", 3'000'001);
  ASSERT_TRUE(open_at(t0_).ok());
  // One byte more than the first, so the sizes tell the two files apart: the name goes to the
  // later file and the earlier one moves to .bak, with nothing overwritten.
  make("corvalith.log", 3'000'002);
  ASSERT_TRUE(open_at(t0_).ok());
  EXPECT_EQ(names(), (std::set<std::string>{"corvalith.log", "corvalith_2025-03-01_14-05-09.log",
                                            "corvalith_2025-03-01_14-05-09.log.bak"}));
  EXPECT_EQ(stdfs::file_size(dir_ / "corvalith_2025-03-01_14-05-09.log.bak"), 3'000'001u);
  EXPECT_EQ(stdfs::file_size(dir_ / "corvalith_2025-03-01_14-05-09.log"), 3'000'002u);
}

// The log folder replaced by a link is refused and what it points at is left as it was; a link
// in the log file's place is replaced by the file, its target untouched.
TEST_F(FileSinkTest, NeverWritesThroughALink) {
  const stdfs::path outside = dir_.parent_path().parent_path() / "outside";
  // The outside folder holds an oversized log and a rotated name, so following the link would show
  // as a rotation or a deletion there.
  test::plant_files(outside, {{"corvalith.log", std::string(3'000'001, 'x')}, {"corvalith_2025-01-01_00-00-00.log", "old"}});
  test::plant_folder_link(outside, dir_);
  const auto before = test::tree_picture(outside);
  auto linked = open_at(t0_);
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error(), "failed to create log folder " + dir_.string() + ": Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(test::tree_picture(outside), before);

  // Removes the link only; the folder it points at stays for the next part.
  stdfs::remove(dir_);
  stdfs::create_directories(dir_);
  stdfs::create_symlink(outside / "corvalith.log", dir_ / "corvalith.log");
  auto sink = open_at(t0_);
  ASSERT_TRUE(sink.ok()) << sink.error();
  (*sink)->write({Level::Info, "t", "m"}, "mine");
  sink->reset();
  EXPECT_EQ(*fs::read_file(dir_ / "corvalith.log"), "mine\n");
  EXPECT_FALSE(stdfs::is_symlink(dir_ / "corvalith.log"));
  EXPECT_EQ(test::tree_picture(outside), before);

  // A second name of an outside file in the log file's place: a fresh file takes it.
  test::plant_files(outside, {{"elsewhere.txt", "outside\n"}});
  stdfs::remove(dir_ / "corvalith.log");
  // A hard link cannot be told from an ordinary file by its type, only by its link count.
  // Appending in place would change the outside file, so the sink has to put a new file under this
  // name, which then has a count of 1.
  stdfs::create_hard_link(outside / "elsewhere.txt", dir_ / "corvalith.log");
  const auto linked_before = test::tree_picture(outside);
  auto fresh = open_at(t0_);
  ASSERT_TRUE(fresh.ok()) << fresh.error();
  (*fresh)->write({Level::Info, "t", "m"}, "fresh");
  fresh->reset();
  EXPECT_EQ(*fs::read_file(dir_ / "corvalith.log"), "fresh\n");
  EXPECT_EQ(stdfs::hard_link_count(dir_ / "corvalith.log"), 1u);
  EXPECT_EQ(test::tree_picture(outside), linked_before);
}

// A full disk: the lines the file cannot take are left out whole (a write cut short is taken
// back), and once there is room the file takes lines again, told how many it missed and why.
TEST_F(FileSinkTest, AFullDiskLeavesLinesOutWholeAndTheFileGoesOnOnceThereIsRoom) {
  test::SmallDisk disk(64 * 1024, false, dir_);
  // Mounting a small disk may not be possible where the tests run; then the test is skipped, not
  // failed.
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  // Twenty bytes short of a page: a longer line fits only in part once no page is left.
  const std::string earlier = std::string(4075, 'e') + "\n";
  std::ofstream(dir_ / "corvalith.log", std::ios::binary) << earlier;
  auto sink = open_at(t0_);
  ASSERT_TRUE(sink.ok()) << sink.error();
  disk.fill();
  (*sink)->write({Level::Info, "t", "m"}, std::string(100, 'a'));
  (*sink)->write({Level::Info, "t", "m"}, "also left out");
  // Compared inside EXPECT_TRUE so that a failure does not print four thousand characters twice.
  EXPECT_TRUE(*fs::read_file(dir_ / "corvalith.log") == earlier) << "no part of a line left in";
  stdfs::remove(dir_ / "filler");
  (*sink)->write({Level::Info, "t", "m"}, "back");
  const std::string text = *fs::read_file(dir_ / "corvalith.log");
  ASSERT_EQ(text.rfind(earlier, 0), 0u);
  const std::string after = text.substr(earlier.size());
  const std::string note = "][WARN][corvalith_lib] 2 lines could not be written to this file: No space left on device (os error 28)\n";
  ASSERT_NE(after.find(note), std::string::npos) << cut(after, 400);
  // The note about the missed lines must come directly before the first line that fits again, so
  // the gap is marked where it happened.
  EXPECT_EQ(after.substr(after.find(note) + note.size()), "back\n");
  // The first byte after the old content opens a new line's time stamp, so no remnant of a cut
  // line stands in between.
  EXPECT_EQ(after.front(), '[');
}

TEST_F(FileSinkTest, UnwritableFolderFails) {
  make("placeholder", 0);
  // An ordinary file stands where a parent folder is needed, so creating the log folder fails for
  // any user, root included, which a test based on permissions could not promise.
  std::ofstream(dir_ / "blocker") << "file";
  FileSinkOptions o;
  o.folder = dir_ / "blocker" / "logs";
  auto sink = file_sink(o);
  ASSERT_FALSE(sink.ok());
  EXPECT_NE(sink.error().find("Not a directory (os error 20)"), std::string::npos);
}

// A whole double keeps its ".0" so it cannot be mistaken for an integer, and strings are quoted
// and escaped, which tells an empty optional from the text None.
TEST(LogFormat, OptionalValuesAsTheDebugLinesShowThem) {
  EXPECT_EQ(debug_optional(std::optional<int>()), "None");
  EXPECT_EQ(debug_optional(std::optional<int>(-3)), "Some(-3)");
  EXPECT_EQ(debug_optional(std::optional<uint64_t>(18446744073709551615u)), "Some(18446744073709551615)");
  EXPECT_EQ(debug_optional(std::optional<double>(16)), "Some(16.0)");
  EXPECT_EQ(debug_optional(std::optional<double>(2.5)), "Some(2.5)");
  EXPECT_EQ(debug_optional(std::optional<std::string>("a\"b\n")), "Some(\"a\\\"b\\n\")");
  EXPECT_EQ(debug_optional(std::optional<std::string>()), "None");
}

}  // namespace
}  // namespace corvalith::log
