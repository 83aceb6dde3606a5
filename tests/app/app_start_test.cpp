/*
 * Runs the built launcher as a child process in a throwaway home folder and judges it from
 * outside, by its exit code, output, log, files on disk and answers over loopback HTTP.
 * launcher_in builds the base request; the two without_display helpers take the display away for
 * runs that end by themselves, and ServedLauncher adds the loopback mode for runs that are sent
 * requests. The longer runs share one order: plant the files the start should find, spawn, wait
 * for a visible sign that the wanted state is reached, send SIGTERM, and expect exit code 0.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include "core/fs.h"
#include "platform/platform.h"
#include "support/planted_links.h"
#include "test_env.h"
#include "test_paths.h"

namespace corvalith {
namespace {

using corvalith::testing::TempDir;

// The child works inside home, so the caller keeps the TempDir alive until the process has ended.
platform::SpawnRequest launcher_in(const TempDir& home) {
  platform::SpawnRequest r;
  r.program = CORVALITH_BINARY;
  r.env["HOME"] = home.path().string();
  // The tests look for the data folder under HOME/.local/share, so a value inherited from the
  // developer's session must not move it elsewhere.
  r.env["XDG_DATA_HOME"] = std::nullopt;
  r.env["CORVALITH_FILES_URL"] = "https://127.0.0.1:9";  // the page's update check stays local
  r.working_dir = home.path();
  r.capture_output = true;
  return r;
}

TEST(AppStart, BannerThenWaitsUntilTerminated) {
  TempDir home;
  auto spawned = platform::spawn(launcher_in(home));
  // spawn answers with a variant. Stopping here keeps std::get below from throwing when the
  // launcher did not start.
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<platform::Child>>(spawned));
  auto& child = *std::get<std::unique_ptr<platform::Child>>(spawned);
  const auto log_file = home.path() / ".local/share/Corvalith/logs/corvalith.log";
  std::string log;
  corvalith::testing::eventually([&] {
    // A log that does not exist yet reads as empty, so the poll goes on. The last text read stays
    // in `log` for the checks after the exit.
    log = fs::read_file(log_file).value_or("");
    return log.find("[hardware] collected") != std::string::npos;
  });
  ::kill(child.pid(), SIGTERM);
  const std::string out = child.read_stdout();
  // A stop request reaches request_exit(0), which ends the GTK loop and makes run_window return 0.
  EXPECT_EQ(child.wait(), 0);

  const auto facts = platform::system_facts();
  const std::vector<std::string> banner = {
      "][INFO][corvalith_lib] === Corvalith v2.2.0 starting ===\n",
      "][INFO][corvalith_lib] Logs directory: " + (home.path() / ".local/share/Corvalith/logs").string() + "\n",
      "][INFO][corvalith_lib] OS: linux\n",
      "][INFO][corvalith_lib] Arch: " + facts.arch + "\n",
  };
  // Each search starts where the previous match ended, so the lines must come in this order,
  // though others may stand between them. The OS line is 33 characters long: found at 200, it
  // moves the next search to 233.
  size_t at = 0;
  for (const auto& line : banner) {
    const size_t found = out.find(line, at);
    // This has to stop the test: npos plus the line's length would wrap round to a small offset,
    // and the next search would start from there.
    ASSERT_NE(found, std::string::npos) << line << "\nin:\n" << out;
    at = found + line.size();
  }
  // rfind with position 0 can match only at the very start, which makes it a prefix test.
  EXPECT_EQ(out.rfind("[20", 0), 0u);
  EXPECT_NE(log.find("][DEBUG][corvalith_lib::commands::hardware] [hardware] collected: cpu="), std::string::npos);
  // The log was read before the signal, while the output runs on to the exit, so only the output's
  // first log.size() characters are compared. The file and standard output must carry the same
  // text.
  EXPECT_EQ(log, out.substr(0, log.size()));
}

// Without a display there is no dialog to wait for: standard error and 101 at once.
platform::SpawnRequest without_display(platform::SpawnRequest r) {
  r.env["DISPLAY"] = std::nullopt;
  r.env["WAYLAND_DISPLAY"] = std::nullopt;
  return r;
}

TEST(AppStart, UnwritableLogFolderStopsWith101) {
  TempDir home;
  std::filesystem::create_directories(home.path() / ".local/share");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // launcher starts. A plain file in the data folder's place means that no logs folder can be made
  // beneath it.
  std::ofstream(home.path() / ".local/share/Corvalith") << "a plain file";
  auto r = platform::run_captured(without_display(launcher_in(home)), std::chrono::seconds(30));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->exit_code, 101);
  EXPECT_NE(r->err.find("error while running the application: "), std::string::npos) << r->err;
  EXPECT_EQ(r->out, "");
}

platform::SpawnRequest without_display(const TempDir& home, std::vector<std::string> args) {
  auto request = launcher_in(home);
  request.args = std::move(args);
  request.env["DISPLAY"] = std::nullopt;
  request.env["WAYLAND_DISPLAY"] = std::nullopt;
  return request;
}

// They answer on standard output with no display to open, and touch no data folder.
TEST(AppStart, VersionAndHelpAnswerWithoutADisplay) {
  // Kept across the loop, because -h must print exactly what --help printed. That is why --help
  // comes before -h in the list.
  std::string help;
  for (const std::string option : {"--version", "--help", "-h"}) {
    TempDir home;
    auto r = platform::run_captured(without_display(home, {option}), std::chrono::seconds(30));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->exit_code, 0) << option << ": " << r->err;
    EXPECT_EQ(r->err, "") << option;
    if (option == "--version") {
      EXPECT_EQ(r->out, std::string("corvalith ") + CORVALITH_VERSION + "\n");
    } else if (option == "--help") {
      help = r->out;
      EXPECT_EQ(r->out.rfind("Usage: corvalith [--serve-ui PORT]\n", 0), 0u) << r->out;
      for (const char* named : {"--serve-ui PORT", "--version", "-h, --help", "XDG_DATA_HOME", "http_proxy"})
        EXPECT_NE(r->out.find(named), std::string::npos) << named;
    } else {
      EXPECT_EQ(r->out, help);
    }
    // Each option gets a home of its own, so a folder found here was made by this very run.
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".local")) << option;
  }
}

// What the program does not know, and a --serve-ui address it cannot serve, stop it with one
// line and the usage, before the data folder, the lock, the socket or the log exist.
TEST(AppStart, CommandLineErrorsEndWith2AndTouchNothing) {
  const std::string usage =
      "Usage: corvalith [--serve-ui PORT]\n"
      "       corvalith --version | -h | --help\n";
  // Each case pairs the arguments with the text expected between "corvalith: " and the usage. The
  // --help case shows that a bad argument wins even after an option that would answer by itself. A
  // bad port is quoted with the whole value, as with 99999, which is above the highest port,
  // 65535; a refused host is named alone.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--frobnicate"}, "unknown option --frobnicate"},
      {{"stray"}, "unexpected argument stray"},
      {{"--help", "-x"}, "unknown option -x"},
      {{"--serve-ui", "nonsense"}, "--serve-ui needs a port number, not nonsense"},
      {{"--serve-ui", "127.0.0.1:99999"}, "--serve-ui needs a port number, not 127.0.0.1:99999"},
      {{"--serve-ui=0.0.0.0:8123"}, "--serve-ui binds 127.0.0.1 only, not 0.0.0.0"},
      {{"--serve-ui", ""}, "--serve-ui needs a port number, not an empty value"},
      {{"--serve-ui", ":8123"}, "--serve-ui binds 127.0.0.1 only, not an empty host"},
      {{"--serve-ui"}, "--serve-ui needs a port number, and none was given"},
      {{"--serve-ui", "0", "--serve-ui", "0"}, "--serve-ui is given twice"},
  };
  for (const auto& [args, error] : cases) {
    TempDir home;
    auto r = platform::run_captured(without_display(home, args), std::chrono::seconds(30));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->exit_code, 2) << error;
    // Compared whole, so any extra line on standard error, such as a toolkit warning, fails the
    // case.
    EXPECT_EQ(r->err, "corvalith: " + error + "\n" + usage);
    EXPECT_EQ(r->out, "") << error;
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".local")) << error;
  }
}

// The launcher's own logs folder replaced by a link: the start stops as for a log folder that
// cannot be used, says why, and writes nothing into what the link points at.
TEST(AppStart, ALinkedLogFolderStopsWith101AndIsLeftAlone) {
  TempDir home, outside;
  test::plant_files(outside.path(), {{"corvalith.log", "their log\n"}});
  const auto logs = home.path() / ".local/share/Corvalith/logs";
  test::plant_folder_link(outside.path(), logs);
  // Taken after the planting and before the run, so that a difference at the end can only come
  // from the launcher's run.
  const auto before = test::tree_picture(outside.path());
  auto r = platform::run_captured(without_display(launcher_in(home)), std::chrono::seconds(30));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->exit_code, 101);
  // The reason is the system's text for ELOOP, which is number 40 on Linux.
  EXPECT_NE(r->err.find("error while running the application: failed to create log folder " + logs.string() +
                        ": Too many levels of symbolic links (os error 40)"),
            std::string::npos)
      << r->err;
  EXPECT_EQ(test::tree_picture(outside.path()), before);
}

// The loopback mode on a port of the test's choosing, with a known token.
struct ServedLauncher {
  TempDir home;
  int port = corvalith::testing::free_loopback_port();
  std::string token = std::string(32, 't');
  std::unique_ptr<platform::Child> child;

  // Returns void because ASSERT_* leaves a function with a plain return. The caller's variables
  // are applied last and so win over the defaults, the token included. It returns once the port
  // listens, so a test can connect straight away.
  void start(std::map<std::string, std::string> env = {}) {
    auto r = launcher_in(home);
    r.args = {"--serve-ui", std::to_string(port)};
    r.env["CORVALITH_UI_TOKEN"] = token;
    for (auto& [k, v] : env) r.env[k] = v;
    auto spawned = platform::spawn(r);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<platform::Child>>(spawned));
    child = std::move(std::get<std::unique_ptr<platform::Child>>(spawned));
    ASSERT_TRUE(corvalith::testing::eventually([&] { return corvalith::testing::loopback_listens(port); }));
  }
  // The exit code once the process has ended, or nullopt when it still runs after `bound`.
  std::optional<int> ended_within(std::chrono::milliseconds bound) {
    // An empty result differs from 0 just as a wrong code does, so comparing with 0 catches both a
    // hang and a failed exit.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto code = child->try_wait()) return code;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }
  // Covers tests that stop early: a child still running is killed and waited for. Members are
  // destroyed after this body, so the home folder goes only once the process has ended. The child
  // is null when start was not called or the spawn failed.
  ~ServedLauncher() {
    if (child && !child->try_wait()) {
      (void)child->kill();
      child->wait();
    }
  }
};

TEST(AppStart, SigtermEndsTheProgramWhileACommandWaits) {
  ServedLauncher launcher;
  const int redirect = corvalith::testing::free_loopback_port();
  launcher.start({{"CORVALITH_OAUTH_REDIRECT_PORT", std::to_string(redirect)}});
  // The sign-in waits up to 300 s for a redirect that never comes.
  std::thread waiting([&] {
    httplib::Client c("127.0.0.1", launcher.port);
    c.set_read_timeout(20, 0);
    c.Post("/__ipc/perform_microsoft_oauth", {{"X-Corvalith-Token", launcher.token}}, R"({"state":"s"})",
           "application/json");
  });
  // The redirect port starts to listen when the sign-in is under way, so the signal meets a
  // command that is really waiting.
  ASSERT_TRUE(corvalith::testing::eventually([&] { return corvalith::testing::loopback_listens(redirect); }));
  ::kill(launcher.child->pid(), SIGTERM);
  // The bound is far below the sign-in's 300 s, so an exit in time cannot be that wait running
  // out.
  EXPECT_EQ(launcher.ended_within(std::chrono::seconds(60)), 0);
  // The thread uses `launcher` by reference and must end before it is destroyed.
  waiting.join();
}

TEST(AppStart, SigtermEndsTheProgramWhileATaskReadsAHugeBody) {
  ServedLauncher launcher;
  launcher.start({{"CORVALITH_API_URL", "http://127.0.0.1:9/api"}});
  std::string body = R"({"url":"http://127.0.0.1:9/api/x","body":{"k":0)";
  // Each entry takes 5 characters plus the digits of i twice: 7 for i = 0, 17 for i = 399999.
  // Together they come to about 6.6 MB of distinct keys.
  for (int i = 0; i < 400'000; ++i) body += fmt::format(",\"k{}\":{}", i, i);
  body += "}}";
  httplib::Client c("127.0.0.1", launcher.port);
  c.set_read_timeout(60, 0);
  auto res = c.Post("/__ipc/post_api", {{"X-Corvalith-Token", launcher.token}, {"X-Corvalith-Client", "c"}}, body,
                    "application/json");
  ASSERT_TRUE(res);
  // 202 means accepted but not finished: the answer does not wait for the task, so the signal can
  // arrive while it works.
  EXPECT_EQ(res->status, 202) << res->body;
  ::kill(launcher.child->pid(), SIGTERM);
  EXPECT_EQ(launcher.ended_within(std::chrono::seconds(60)), 0);
}

TEST(AppStart, TemporariesOfAnInterruptedWriteAreRemovedAtStart) {
  ServedLauncher launcher;
  const auto dir = launcher.home.path() / ".local/share/Corvalith";
  std::filesystem::create_directories(dir);
  const auto stale = dir / ".accounts.json.tmp-99999999-3-12345";
  std::ofstream(stale) << "{\"accounts\":[]}";
  launcher.start();
  // Checked once, without polling: the clean-up has to be over before the port listens, which is
  // when start returns.
  EXPECT_FALSE(std::filesystem::exists(stale));
  ::kill(launcher.child->pid(), SIGTERM);
  EXPECT_EQ(launcher.ended_within(std::chrono::seconds(60)), 0);
}

// The skin-loader refresh runs beside the first commands: the page's first call is answered,
// and every profile gets the configuration of the saved setting.
TEST(AppStart, SkinLoaderConfigurationIsRefreshedForEveryProfile) {
  ServedLauncher launcher;
  const auto roaming = launcher.home.path() / ".local/share";
  // The profiles and the settings must exist before the start, since the refresh works from what
  // it finds on disk.
  for (const char* id : {"a", "b"}) std::filesystem::create_directories(roaming / ".corvalith/profiles" / id);
  std::filesystem::create_directories(roaming / "Corvalith");
  std::ofstream(roaming / "Corvalith/settings.json")
      << R"({"javaPath":"auto","defaultMemory":2048,"closeOnLaunch":false,"gameDirectory":"","showSnapshots":false,)"
         R"("skinsEnabled":false,"skinsEnabledMigrated":true})";
  launcher.start();
  httplib::Client c("127.0.0.1", launcher.port);
  auto presets = c.Post("/__ipc/get_presets", {{"X-Corvalith-Token", launcher.token}}, "{}", "application/json");
  ASSERT_TRUE(presets);
  EXPECT_EQ(presets->status, 200);
  EXPECT_NE(presets->body.find("performance"), std::string::npos);
  for (const char* id : {"a", "b"}) {
    const auto config = roaming / ".corvalith/profiles" / id / "CustomSkinLoader/CustomSkinLoader.json";
    // Polled because the refresh may still be writing after the first call is answered. A missing
    // file reads as empty and counts as not ready.
    EXPECT_TRUE(corvalith::testing::eventually([&] {
      return fs::read_file(config).value_or("").find(R"("name": "GameProfile")") != std::string::npos;
    })) << id;
  }
  ::kill(launcher.child->pid(), SIGTERM);
  EXPECT_EQ(launcher.ended_within(std::chrono::seconds(60)), 0);
}

}  // namespace
}  // namespace corvalith
