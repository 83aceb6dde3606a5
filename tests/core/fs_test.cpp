/*
 * Checks the file helpers against the real file system, pipes and signals, so the expected errors
 * carry the system's own text and errno number. Each FsTest case gets a folder of its own, removed
 * again in TearDown. The cases hold the helpers to a few promises: a replacing write leaves no
 * temporary behind, deleting and copying do not act through symbolic links, and text made from
 * paths copes with bytes that are not UTF-8. The WriteAll cases change signal handling for the
 * whole process and restore it at their end.
 */
#include "core/fs.h"
#include "core/folder.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <optional>
#include <pthread.h>
#include <sys/ioctl.h>
#include <string>
#include <thread>
#include <vector>

namespace corvalith::fs {
namespace {

class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array and not a pointer to a literal, because mkdtemp writes the generated name over the
    // X characters.
    char tmpl[] = "/tmp/corvalith-fs-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::filesystem::path root_;
};

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  // Keeps the permission bits only; st_mode also holds the file type, so a plain 0600 file would
  // read as 0100600.
  return st.st_mode & 0777;
}

TEST(OsError, UsesSystemMessageAndNumber) {
  EXPECT_EQ(os_error(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error(std::make_error_code(std::errc::permission_denied)), "Permission denied (os error 13)");
}

TEST_F(FsTest, CreateDirsMakesParentsAndAcceptsExisting) {
  const auto deep = root_ / "a" / "b" / "c";
  ASSERT_TRUE(create_dirs(deep).ok());
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  // An existing folder counts as success, unlike the existing plain file in the next test.
  EXPECT_TRUE(create_dirs(deep).ok());
}

TEST_F(FsTest, CreateDirsOverPlainFileFailsWithSystemMessage) {
  std::ofstream(root_ / "file") << "x";
  auto r = create_dirs(root_ / "file");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "File exists (os error 17)");
  // Here the plain file is a parent of the target, so the system reports "not a directory" instead
  // of "exists".
  auto below = create_dirs(root_ / "file" / "sub");
  ASSERT_FALSE(below.ok());
  EXPECT_EQ(below.error(), "Not a directory (os error 20)");
}

TEST_F(FsTest, AtomicWriteReplacesContentAndLeavesNoTemporary) {
  const auto target = root_ / "settings.json";
  ASSERT_TRUE(write_file_atomic(target, "old").ok());
  ASSERT_TRUE(write_file_atomic(target, "new content").ok());
  EXPECT_EQ(*read_file(target), "new content");
  // The target should be the only entry; a temporary left beside it would make two.
  size_t entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(root_)) ++entries;
  EXPECT_EQ(entries, 1u);
}

// Tells a replaced file from one left alone even when the bytes are equal: renaming a new file
// over the name brings another inode with it.
ino_t inode_of(const std::filesystem::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_ino;
}

TEST_F(FsTest, AtomicWriteUnlessSameLeavesOnlyAnIdenticalFile) {
  const auto target = root_ / "version.json";
  ASSERT_TRUE(write_file_atomic(target, "{\"id\": 1}").ok());
  const ino_t first = inode_of(target);
  // Held open, the first file's inode cannot be handed to its replacement.
  const int hold = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(hold, 0);
  ASSERT_TRUE(write_file_atomic(target, "{\"id\": 1}", {.unless_same = true}).ok());
  EXPECT_EQ(inode_of(target), first);
  // Same size, other bytes; then a longer and a shorter text: each replaces the file.
  for (const char* next : {"{\"id\": 2}", "{\"id\": 22}", "{}"}) {
    // The first text has nine bytes like the one on disk, so comparing sizes alone would wrongly
    // skip the write.
    ASSERT_TRUE(write_file_atomic(target, next, {.unless_same = true}).ok());
    EXPECT_EQ(*read_file(target), next);
  }
  EXPECT_NE(inode_of(target), first);
  ::close(hold);
  // Without a flush the replacement is still whole and leaves no temporary behind.
  ASSERT_TRUE(write_file_atomic(target, "cache", {.durable = false}).ok());
  EXPECT_EQ(*read_file(target), "cache");
  size_t entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(root_)) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(FsTest, PrivateFileIsOwnerOnlyInOwnerOnlyFolder) {
  const auto dir = root_ / "secrets";
  const auto target = dir / "accounts.json";
  // The folder does not exist yet. A private write makes it, with owner-only access, whereas a
  // plain write into a missing folder fails.
  ASSERT_TRUE(write_file_atomic(target, "{}", {.private_file = true}).ok());
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(mode_of(dir), 0700u);
  // An existing wider file is replaced by an owner-only one, even when it holds the same text.
  ::chmod(target.c_str(), 0644);
  ASSERT_TRUE(write_file_atomic(target, "{}", {.private_file = true, .unless_same = true}).ok());
  EXPECT_EQ(mode_of(target), 0600u);
}

TEST_F(FsTest, AtomicWriteIntoMissingFolderFails) {
  auto r = write_file_atomic(root_ / "missing" / "f.json", "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
}

TEST_F(FsTest, ReadFileErrors) {
  EXPECT_EQ(read_file(root_ / "nope").error(), "No such file or directory (os error 2)");
  // On Linux a folder can be opened for reading and only the read itself fails, so checking the
  // open alone would miss this.
  EXPECT_EQ(read_file(root_).error(), "Is a directory (os error 21)");
}

TEST_F(FsTest, KeepAsideMovesTheFileAndNeverOverwrites) {
  const auto target = root_ / "profiles.json";
  std::ofstream(target) << "broken 1";
  auto first = keep_aside(target);
  ASSERT_TRUE(first.ok());
  EXPECT_FALSE(std::filesystem::exists(target));
  // rfind with position 0 can match only at the start, so this tests the prefix; what follows it
  // is left open.
  EXPECT_EQ(first->filename().string().rfind("profiles.json.corrupt-", 0), 0u);
  std::ofstream(target) << "broken 2";
  auto second = keep_aside(target);
  ASSERT_TRUE(second.ok());
  // The calls come right after each other, so the suffix has to differ even within the same
  // moment.
  EXPECT_NE(*first, *second);
  EXPECT_EQ(*read_file(*first), "broken 1");
  EXPECT_EQ(*read_file(*second), "broken 2");
}

TEST_F(FsTest, RemoveAllNeverFollowsLinks) {
  const auto outside = root_ / "outside";
  std::filesystem::create_directories(outside);
  std::ofstream(outside / "keep.txt") << "precious";
  const auto tree = root_ / "tree";
  std::filesystem::create_directories(tree / "sub" / "deeper");
  std::ofstream(tree / "sub" / "deeper" / "f") << "x";
  std::filesystem::create_directory_symlink(outside, tree / "link-to-dir");
  std::filesystem::create_symlink(outside / "keep.txt", tree / "sub" / "link-to-file");

  ASSERT_TRUE(remove_all_no_follow(tree).ok());
  // symlink_status looks at the entry itself; following links would report a leftover dangling one
  // as gone.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(tree)));
  EXPECT_EQ(*read_file(outside / "keep.txt"), "precious");

  // A link given directly is removed itself.
  std::filesystem::create_directory_symlink(outside, root_ / "direct");
  ASSERT_TRUE(remove_all_no_follow(root_ / "direct").ok());
  EXPECT_TRUE(std::filesystem::exists(outside / "keep.txt"));
  // Removing what is not there counts as success.
  EXPECT_TRUE(remove_all_no_follow(root_ / "never-existed").ok());
}

// Does nothing, yet has to be installed: the default action of SIGUSR1 ends the process, and an
// ignored signal would not interrupt a write.
void on_signal(int) {}

// A pipe that holds one page and a writer woken by a signal at every full pipe: each wake
// ends the blocked write early, as a short count or as EINTR, and every byte must still
// arrive once and in order.
TEST(WriteAll, GoesOnAfterShortWritesAndInterruptions) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ::fcntl(p[1], F_SETPIPE_SZ, 4096);
  // The size is read back because the kernel may round the request up or refuse it; everything
  // below is measured by the real figure.
  const int capacity = ::fcntl(p[1], F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  struct sigaction act {}, old {};
  act.sa_handler = on_signal;  // no SA_RESTART: a blocked write returns early
  sigemptyset(&act.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &act, &old), 0);

  std::string data(64 * static_cast<size_t>(capacity), '\0');
  // i * 7 alone repeats every 256 bytes, so a lost or doubled 4096-byte page would still match.
  // Adding i / 251 shifts the pattern by 16 or 17 from one page to the next.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  // Atomic because the reading loop polls it while the writer runs. ok can be a plain bool, as it
  // is read only after the join.
  std::atomic<bool> done{false};
  bool ok = false;
  std::thread writer([&] {
    ok = write_all(p[1], data);
    done = true;
  });

  std::string got;
  std::vector<char> buf(static_cast<size_t>(capacity));
  while (true) {
    // Waits until the unread bytes fill the pipe, when the writer is blocked or about to be, and
    // sends the signal before making room, so that it meets a waiting write. The wait also ends
    // with the writer, whose last bytes may not fill the pipe again. The thread is joined only
    // after the loop, which keeps its handle valid for the signal.
    int queued = 0;
    while (!done && (::ioctl(p[0], FIONREAD, &queued) != 0 || queued < capacity)) std::this_thread::yield();
    if (done) break;
    ::pthread_kill(writer.native_handle(), SIGUSR1);
    const ssize_t n = ::read(p[0], buf.data(), buf.size());
    ASSERT_GT(n, 0);
    got.append(buf.data(), static_cast<size_t>(n));
  }
  writer.join();
  ::close(p[1]);
  // Collects what was still queued when the writer finished. It ends because the write end is
  // closed by now; with that end open, read would block on the empty pipe.
  for (ssize_t n; (n = ::read(p[0], buf.data(), buf.size())) > 0;) got.append(buf.data(), static_cast<size_t>(n));
  ::close(p[0]);
  ::sigaction(SIGUSR1, &old, nullptr);
  EXPECT_TRUE(ok);
  EXPECT_EQ(got.size(), data.size());
  // Compared inside EXPECT_TRUE, so a mismatch does not print two strings of 64 pipefuls each.
  EXPECT_TRUE(got == data);
}

TEST(WriteAll, FailsWithTheWritesErrno) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ::close(p[0]);
  struct sigaction ignore {}, old {};
  // With the read end closed, a write raises SIGPIPE, which by default ends the process; ignoring
  // it lets the write return EPIPE.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old), 0);
  // Cleared so that the check below cannot pass on a value left by an earlier call.
  errno = 0;
  EXPECT_FALSE(write_all(p[1], "x"));
  EXPECT_EQ(errno, EPIPE);
  ::sigaction(SIGPIPE, &old, nullptr);
  ::close(p[1]);
}

TEST(Display, ReplacesInvalidUtf8) {
  EXPECT_EQ(display("/home/ü/x"), "/home/ü/x");
  EXPECT_EQ(display(std::string("/a\xff/b")), "/a\xEF\xBF\xBD/b");
  // A truncated sequence is one replacement character, not one per byte.
  EXPECT_EQ(display(std::string("x\xE2\x82")), "x\xEF\xBF\xBD");
  // These bytes would encode a surrogate, which UTF-8 forbids. After ED the byte A0 is already
  // wrong, so no valid beginning exists to be replaced as one, and each byte gets its own
  // character.
  EXPECT_EQ(display(std::string("\xED\xA0\x80")), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(DebugQuoted, EscapesLikeADebugPath) {
  EXPECT_EQ(debug_quoted("/root/.local/share/Corvalith"), "\"/root/.local/share/Corvalith\"");
  EXPECT_EQ(debug_quoted_text("a\"b\\c\nd\te"), "\"a\\\"b\\\\c\\nd\\te\"");
  // A control character without a short escape is written by its number in braces, while a
  // printable letter outside ASCII stays as it is.
  EXPECT_EQ(debug_quoted_text("ü\x01"), "\"ü\\u{1}\"");
  // Unlike display(), which would put the replacement character here, the quoted form keeps the
  // value of the bad byte readable.
  EXPECT_EQ(debug_quoted(std::string("/x\xff")), "\"/x\\xFF\"");
}

// A dangling link is an entry, yet nothing is behind it.
TEST_F(FsTest, PathExistsFollowsLinksUnlessToldNot) {
  const auto file = root_ / "file", dangling = root_ / "dangling", to_file = root_ / "to-file";
  std::ofstream(file) << "x";
  std::filesystem::create_symlink(root_ / "gone", dangling);
  std::filesystem::create_symlink(file, to_file);
  EXPECT_TRUE(path_exists(file));
  EXPECT_TRUE(path_exists(to_file));
  EXPECT_FALSE(path_exists(dangling));
  EXPECT_TRUE(path_exists_no_follow(dangling));
  EXPECT_TRUE(path_exists_no_follow(to_file));
  EXPECT_FALSE(path_exists_no_follow(root_ / "gone"));
  EXPECT_FALSE(path_exists(file / "below"));  // an error counts as nothing
  EXPECT_FALSE(path_exists_no_follow(file / "below"));

  remove_quietly(to_file);
  remove_quietly(to_file);  // already gone: still quiet
  EXPECT_FALSE(path_exists_no_follow(to_file));
  // Removing the link must leave the file it pointed to.
  EXPECT_TRUE(path_exists(file));

  ASSERT_TRUE(copy_file_into_place(file, root_ / "copy"));
  EXPECT_TRUE(path_exists(root_ / "copy"));
  EXPECT_FALSE(path_exists(root_ / "copy.copy.tmp"));
  auto failed = copy_file_into_place(root_ / "gone", root_ / "copy2");
  ASSERT_FALSE(failed);
  // The error is that of the missing source, and the failed copy leaves no temporary either.
  EXPECT_EQ(failed.error(), os_error(ENOENT));
  EXPECT_FALSE(path_exists_no_follow(root_ / "copy2.copy.tmp"));
}

// A copy into place (a loader's client JAR) never writes through a link planted at its
// temporary name or at the target; both end as the copied file's names, the outside as it was.
TEST_F(FsTest, ACopyIntoPlaceWritesThroughNoLink) {
  const auto from = root_ / "vanilla.jar", outside = root_ / "outside";
  std::ofstream(from) << "jar bytes";
  std::ofstream(outside) << "outside";
  const auto to = root_ / "loader.jar", tmp = root_ / "loader.jar.copy.tmp";
  // Opening this name to create a file would follow the link and make the file outside, which the
  // check after the copy would find.
  std::filesystem::create_symlink(root_ / "made-outside", tmp);  // dangling
  ASSERT_TRUE(copy_file_into_place(from, to));
  EXPECT_FALSE(path_exists_no_follow(root_ / "made-outside"));
  std::filesystem::create_symlink(outside, tmp);
  // The first copy left a real file here, and a link cannot be created over an existing name.
  std::filesystem::remove(to);
  std::filesystem::create_symlink(outside, to);
  ASSERT_TRUE(copy_file_into_place(from, to));
  EXPECT_EQ(*read_file(outside), "outside");
  // The link at the target must have been replaced itself, not followed; is_symlink looks at the
  // entry and not behind it.
  EXPECT_FALSE(std::filesystem::is_symlink(to));
  EXPECT_EQ(*read_file(to), "jar bytes");
  EXPECT_FALSE(path_exists_no_follow(tmp));
}

TEST_F(FsTest, AScratchFolderIsRemovedWithWhatItHoldsWhenItEndsAndOnlyOnce) {
  auto parent = Folder::open(root_);
  ASSERT_TRUE(parent.ok()) << parent.error();
  // Kept outside the block so the path can still be checked once the scratch objects are gone.
  std::filesystem::path made;
  {
    auto scratch = parent->make_scratch(".download-");
    ASSERT_TRUE(scratch.ok()) << scratch.error();
    made = root_ / scratch->name;
    // Puts a file inside, so that removing an empty folder would not be enough.
    ASSERT_TRUE(scratch->folder.write_atomic("part.jar", "bytes").ok());
    // Moved on: the one that holds it removes it, the moved-from one nothing.
    std::optional<Folder::Scratch> held(std::move(scratch).value());
    ASSERT_TRUE(std::filesystem::is_directory(made));
    held.reset();
    EXPECT_FALSE(std::filesystem::exists(made));
    std::filesystem::create_directory(made);  // a namesake made after it ended
  }
  // The moved-from object and the emptied optional have ended by now. If either still acted on the
  // name, it would have deleted this unrelated folder.
  EXPECT_TRUE(std::filesystem::is_directory(made));
}

}  // namespace
}  // namespace corvalith::fs
