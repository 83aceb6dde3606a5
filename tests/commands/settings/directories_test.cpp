/*
 * Runs the folder commands through a registry, by name, against a throwaway home folder, and
 * checks both the path text they answer and what appears on disk. The fixture binds the handlers
 * and points HOME at a temporary folder with XDG_DATA_HOME unset, so the default root is
 * .local/share below it. Single tests lay a further environment guard over the fixture's, which
 * takes effect because the handlers look at the environment when called. Failures are compared as
 * whole messages, system error text included.
 */
#include "commands/settings/directories.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "core/log.h"
#include "lib/command.h"
#include "platform/platform.h"
#include "test_env.h"

namespace corvalith::commands::settings {
namespace {

using corvalith::testing::ScopedCwd;
using corvalith::testing::ScopedEnv;
using corvalith::testing::TempDir;
namespace stdfs = std::filesystem;

class DirectoriesTest : public ::testing::Test {
 protected:
  DirectoriesTest() : xdg_("XDG_DATA_HOME", std::nullopt), home_("HOME", home_dir_.path().string()) {
    bind_directories(registry_);
  }
  // Runs the handler directly on the test's thread with empty arguments. An unbound name turns
  // into an error result, so a misspelt command fails the test instead of dereferencing null.
  Result<Json> call(std::string_view name) {
    const lib::Handler* h = registry_.handler(name);
    if (!h) return fail("unbound {}", name);
    return (*h)(lib::Args{}, lib::CallContext{});
  }
  // A failed call is recorded without ending the test and gives an empty string, so the comparison
  // around it still runs.
  std::string text(std::string_view name) {
    auto r = call(name);
    EXPECT_TRUE(r.ok()) << name << ": " << (r.ok() ? "" : r.error());
    return r.ok() ? r->get<std::string>() : std::string();
  }

  // Must stay declared ahead of home_, whose initialiser reads this path: members are built in
  // declaration order. They end in reverse, so both environment guards are gone before the folder
  // is.
  TempDir home_dir_;
  ScopedEnv xdg_, home_;
  lib::Registry registry_;
};

TEST_F(DirectoriesTest, AnswersAndCreatesTheFolders) {
  const auto share = home_dir_.path() / ".local" / "share";
  EXPECT_EQ(text("get_data_directory"), (share / "Corvalith").string());
  EXPECT_EQ(text("get_config_directory"), text("get_data_directory"));
  EXPECT_EQ(text("get_game_directory"), (share / ".corvalith").string());
  EXPECT_EQ(text("get_logs_directory"), (share / "Corvalith" / "logs").string());
  EXPECT_TRUE(stdfs::is_directory(share / "Corvalith" / "logs"));
  EXPECT_TRUE(stdfs::is_directory(share / ".corvalith"));
  // The java folder is only named, never created.
  EXPECT_EQ(text("get_java_directory"), (share / "Corvalith" / "java").string());
  EXPECT_FALSE(stdfs::exists(share / "Corvalith" / "java"));
  auto install = text("get_install_directory");
  // Joined with the name of the test program, the answer must give the running executable, so this
  // holds only while the binary is called corvalith_tests.
  EXPECT_EQ(stdfs::path(install) / "corvalith_tests", *platform::executable_path());
}

TEST_F(DirectoriesTest, XdgDataHomeIsAskedAfreshEachCall) {
  TempDir other;
  ScopedEnv xdg("XDG_DATA_HOME", other.path().string());
  EXPECT_EQ(text("get_game_directory"), (other.path() / ".corvalith").string());
}

TEST_F(DirectoriesTest, DataDirectoryLogsItsQuotedPath) {
  class Lines : public log::Sink {
   public:
    void write(const log::Record& r, const std::string&) override { got.emplace_back(r.target, r.message); }
    std::vector<std::pair<std::string, std::string>> got;
  };
  auto sink = std::make_shared<Lines>();
  log::add_sink(sink);
  TempDir odd;
  const auto root = odd.path() / "with \"quote\"";
  ScopedEnv xdg("XDG_DATA_HOME", root.string());
  (void)text("get_data_directory");
  (void)text("get_config_directory");
  // Done before the first ASSERT, which would leave the function early and keep this sink
  // registered for later tests.
  log::clear_sinks();
  // Two commands ran and both answer the same path, but only the data one may log it.
  ASSERT_EQ(sink->got.size(), 1u);
  EXPECT_EQ(sink->got[0].first, "corvalith_lib::commands::settings");
  EXPECT_EQ(sink->got[0].second, "Data directory: \"" + odd.path().string() + "/with \\\"quote\\\"/Corvalith\"");
}

TEST_F(DirectoriesTest, PlainFileNamedCorvalithFailsButJavaStillAnswers) {
  const auto share = home_dir_.path() / ".local" / "share";
  stdfs::create_directories(share);
  std::ofstream(share / "Corvalith") << "not a folder";
  EXPECT_EQ(call("get_data_directory").error(), "Failed to create data directory: File exists (os error 17)");
  EXPECT_EQ(call("get_config_directory").error(), "Failed to create config directory: File exists (os error 17)");
  // The plain file is a parent here, not the target, hence error 20 where the two calls above get
  // 17.
  EXPECT_EQ(call("get_logs_directory").error(), "Failed to create logs directory: Not a directory (os error 20)");
  EXPECT_EQ(text("get_java_directory"), (share / "Corvalith" / "java").string());
  std::ofstream(share / ".corvalith") << "not a folder";
  EXPECT_EQ(call("get_game_directory").error(), "Failed to create game directory: File exists (os error 17)");
}

TEST_F(DirectoriesTest, WithoutHomeTheRootIsTheWorkingFolder) {
  TempDir cwd_dir;
  ScopedCwd cwd(cwd_dir.path());
  ScopedEnv home("HOME", std::nullopt);
  // With both variables unset the root is ".", and the answer stays relative instead of being
  // resolved.
  EXPECT_EQ(text("get_game_directory"), "./.corvalith");
  EXPECT_TRUE(stdfs::is_directory(cwd_dir.path() / ".corvalith"));
  EXPECT_EQ(text("get_logs_directory"), "./Corvalith/logs");
  EXPECT_TRUE(stdfs::is_directory(cwd_dir.path() / "Corvalith" / "logs"));
}

TEST_F(DirectoriesTest, InvalidUtf8ComesBackWithReplacementCharacter) {
  TempDir odd;
  // The byte 0xFF never occurs in UTF-8. Only the answered text has it replaced; the folder on
  // disk keeps the raw byte, so the two names differ.
  ScopedEnv xdg("XDG_DATA_HOME", (odd.path() / "bad\xff").string());
  EXPECT_EQ(text("get_data_directory"), (odd.path() / "bad\xEF\xBF\xBD" / "Corvalith").string());
  EXPECT_TRUE(stdfs::is_directory(odd.path() / "bad\xff" / "Corvalith"));
}

}  // namespace
}  // namespace corvalith::commands::settings
