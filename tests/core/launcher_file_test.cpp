/*
 * Checks what happens when something other than a readable file stands where a launcher file
 * belongs, and which leftovers of interrupted writes are cleared. Commands are called through the
 * fixture's temporary home, or launcher_file::replace is called directly with a Spec that says
 * which text counts as readable. What cannot be read is moved aside, not deleted, and the page
 * gets an event naming both paths. The tests then inspect the folder, the log and the kept events.
 */
#include "core/launcher_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>

#include <nlohmann/json.hpp>

#include "commands/accounts/accounts.h"
#include "commands/accounts/token_protection.h"
#include "commands/settings/data_home.h"
#include "commands/settings/settings.h"
#include "core/events.h"
#include "support/log_capture.h"

namespace corvalith {
namespace {

namespace stdfs = std::filesystem;

// The switch for the secret service is shared by the whole process, so the destructor sets it back
// for tests that follow.
class LauncherFiles : public test::DataHome {
 protected:
  LauncherFiles() {
    commands::accounts::bind(registry_);
    commands::accounts::for_tests::disable_secret_service(true);
  }
  ~LauncherFiles() override { commands::accounts::for_tests::disable_secret_service(false); }

  // The call must answer without waiting on `fifo`; one that waits is failed and let go.
  test::HomeAnswer call_beside(const std::string& command, const stdfs::path& fifo) {
    // The command runs on another thread because a read of a FIFO without a writer blocks, which
    // would hang the test instead of failing it.
    auto answer = std::async(std::launch::async, [this, command] { return call(command); });
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      // Opening and closing the write end gives the blocked reader an end of file. Without it the
      // get() below would wait for ever. O_NONBLOCK makes the open fail at once if nobody is
      // reading, so this thread cannot block in turn.
      ADD_FAILURE() << command << " waits on the FIFO";
      ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // the waiting read ends
    }
    return answer.get();
  }
  // lstat looks at the entry itself, so a link to a FIFO does not count as one.
  static bool is_fifo(const stdfs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
  }
};

TEST_F(LauncherFiles, AFifoInPlaceOfALauncherFileIsNeverRead) {
  const struct {
    const char* file;
    const char* command;
    std::string defaults;
  } cases[] = {
      {"settings.json", "get_settings", to_compact(commands::settings::settings_to_json(commands::settings::default_settings()))},
      {"profiles.json", "get_profiles", "[]"},
      {"accounts.json", "get_accounts", R"({"accounts":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const stdfs::path path = launcher_dir() / c.file;
    stdfs::create_directories(launcher_dir());
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // Must exist before the call, as the warning is logged during it.
    test::LogCapture logs;
    test::HomeAnswer a = call_beside(c.command, path);
    ASSERT_TRUE(a.ok) << a.json;
    EXPECT_EQ(a.json, c.defaults);
    EXPECT_TRUE(logs.has("is not a regular file; it is not read"));
    // Kept aside, so the next load starts afresh with a real file.
    auto aside = kept_aside(path);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(is_fifo(aside[0]));
    // The first call moved the FIFO away, so this one finds the place free and must leave a
    // regular file there.
    ASSERT_TRUE(call(c.command).ok);
    EXPECT_TRUE(stdfs::is_regular_file(path));
  }
}

TEST_F(LauncherFiles, WhatIsNotAReadableFileIsKeptAsideBeforeAWriteButAFolderStays) {
  const stdfs::path path = launcher_dir() / "profiles.json";
  // The last member decides whether existing content counts as readable; here only the exact text
  // "good" does.
  const launcher_file::Spec spec{path, "t", [](std::string_view text) { return text == "good"; }};
  stdfs::create_directories(launcher_dir());

  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  ASSERT_TRUE(launcher_file::replace(spec, "good").ok());
  EXPECT_EQ(read(path), "good");
  ASSERT_EQ(kept_aside(path).size(), 1u);

  ASSERT_TRUE(launcher_file::replace(spec, "good").ok());  // readable: simply replaced
  // The link points at a name that does not exist. A check that follows links would report nothing
  // there, so replace has to look at the link itself to keep it aside; the count goes from 1 to 2.
  stdfs::create_symlink(launcher_dir() / "gone", launcher_dir() / "link");
  stdfs::remove(path);
  stdfs::rename(launcher_dir() / "link", path);  // a dangling link
  ASSERT_TRUE(launcher_file::replace(spec, "good").ok());
  EXPECT_EQ(kept_aside(path).size(), 2u);

  stdfs::remove(path);
  // A folder is neither moved nor emptied: the write fails instead, and the number of copies kept
  // aside stays at 2.
  stdfs::create_directories(path / "inside");
  EXPECT_FALSE(launcher_file::replace(spec, "good").ok());
  EXPECT_TRUE(stdfs::exists(path / "inside"));
  EXPECT_EQ(kept_aside(path).size(), 2u);
}

// The page names the file and its old copy as the player knows them, also for a file written
// through an opened folder's handle.
TEST_F(LauncherFiles, AFileKeptAsideIsToldToThePageOnce) {
  (void)events::take_kept(launcher_file::kSetAsideEvent);
  const stdfs::path path = launcher_dir() / "profiles.json";
  stdfs::create_directories(launcher_dir());
  launcher_file::Spec spec{path, "t", [](std::string_view text) { return text == "good"; }};
  // An empty shown path means the real path is told. Otherwise the event must use the shown one,
  // although the file written is the same in both rounds.
  for (const stdfs::path& shown : {stdfs::path(), stdfs::path("/shown/profiles/Main/mods.json")}) {
    SCOPED_TRACE(shown);
    spec.shown = shown;
    // Clears the copy left by the previous round, so that exactly one is expected each time.
    stdfs::remove_all(launcher_dir());
    stdfs::create_directories(launcher_dir());
    {
      std::ofstream(path) << "{\"profiles\": [], \"profiles\": []}";
    }
    ASSERT_TRUE(launcher_file::replace(spec, "good").ok());
    ASSERT_TRUE(launcher_file::replace(spec, "good").ok());  // readable now: nothing more told
    const auto aside = kept_aside(path);
    ASSERT_EQ(aside.size(), 1u);
    // Two replacements were made but one event is expected. Taking the events also removes them,
    // which keeps the next round's count at 1.
    const auto told = events::take_kept(launcher_file::kSetAsideEvent);
    ASSERT_EQ(told.size(), 1u);
    const stdfs::path file = shown.empty() ? path : shown;
    // The copy's path joins the folder of the path told with the real copy's file name, so the
    // page never sees the internal folder when a shown path is set.
    EXPECT_EQ(nlohmann::json::parse(told[0]), (nlohmann::json{{"file", file.string()}, {"aside", (file.parent_path() / aside[0].filename()).string()}}));
  }
}

TEST_F(LauncherFiles, TemporariesOfInterruptedWritesAreRemoved) {
  const stdfs::path dir = launcher_dir();
  const std::string dead = ".accounts.json.tmp-99999999-0-1";  // past any process id
  // The parent process is alive for as long as this test runs, so its id stands for a writer still
  // at work.
  const std::string running = ".settings.json.tmp-" + std::to_string(::getppid()) + "-0-1";
  for (const auto& name : {dead, std::string(".token.key.tmp-99999999"), running, std::string(".other.json.tmp-99999999-0-1"),
                           std::string("accounts.json")})
    write(dir / name, "x");
  stdfs::create_directories(dir / ".profiles.json.tmp-99999999-0-2");
  // A temporary goes only if its base name is in this list, its process is gone and it is not a
  // folder. That is why .other.json's file stays although its process id is just as dead, and the
  // folder named like one of profiles.json stays too.
  launcher_file::remove_stale_temporaries(dir, {"settings.json", "profiles.json", "accounts.json", "token.key"});
  EXPECT_FALSE(stdfs::exists(dir / dead));
  EXPECT_FALSE(stdfs::exists(dir / ".token.key.tmp-99999999"));
  EXPECT_TRUE(stdfs::exists(dir / running));  // its writer may still be at work
  EXPECT_TRUE(stdfs::exists(dir / ".other.json.tmp-99999999-0-1"));
  EXPECT_TRUE(stdfs::exists(dir / "accounts.json"));
  EXPECT_TRUE(stdfs::is_directory(dir / ".profiles.json.tmp-99999999-0-2"));
}

}  // namespace
}  // namespace corvalith
