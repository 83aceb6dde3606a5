// The whole launch road with Debian's Java: a version whose client jar is a small stand-in
// game (tests/data/launcher/Main.java) is launched, watched, read and stopped.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <thread>

#include "../../support/log_capture.h"
#include "commands/accounts/accounts.h"
#include "commands/java/runtimes.h"
#include "commands/launcher/game_process.h"
#include "commands/launcher/game_state.h"
#include "commands/launcher/launch.h"
#include "commands/launcher/launcher.h"
#include "commands/loaders/loader_traits.h"
#include "commands/logs/game_logs.h"
#include "commands/profiles/profiles.h"
#include "commands/settings/settings.h"
#include "launch_fixtures.h"
#include "lib/dispatcher.h"
#include "support/dispatch.h"
#include "support/planted_links.h"
#include "test_paths.h"

#include <future>

namespace corvalith::commands::launcher {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;
using test::launch::GameHome;
using test::launch::read_file;
using test::launch::write_file;

// The trailing slash lets callers append a tool name directly, as in kJdk + "javac" for the build
// and kJdk + "java" for the launches.
constexpr const char* kJdk = "/usr/lib/jvm/java-17-openjdk-amd64/bin/";
// Distinctive enough to search for in both logs: the game must receive it unchanged, while the
// launcher's own log must never contain it. Its length is 22 characters, which the redaction check
// further down relies on.
const std::string kToken = "secret-access-token-42";

// The stand-in game's jar, built once per run.
const stdfs::path& game_jar() {
  // A function-local static, so the lambda runs on the first call and later calls return the same
  // path. Compiling once spares the other tests a javac run.
  static const stdfs::path jar = [] {
    // The process id in the folder name keeps test processes that run at the same time from
    // writing over one another's classes and jar.
    const stdfs::path dir = stdfs::temp_directory_path() / ("corvalith-testgame-" + std::to_string(::getpid()));
    stdfs::create_directories(dir / "classes");
    const std::string src = (stdfs::path(CORVALITH_TEST_DATA_DIR) / "launcher" / "Main.java").string();
    // The && skips the jar step when compilation fails, so the exit status covers both. The -C
    // switch makes jar enter the classes folder first, which puts the class files at the root of
    // the archive where the JVM looks for packages.
    const std::string cmd = std::string(kJdk) + "javac -d '" + (dir / "classes").string() + "' '" + src + "' && " + kJdk +
                            "jar cf '" + (dir / "game.jar").string() + "' -C '" + (dir / "classes").string() + "' .";
    // EXPECT and not ASSERT, because ASSERT expands to a bare return and this lambda has to return
    // a path. A failed build is therefore recorded here, and the copy_file in SetUp then throws on
    // the missing jar.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return dir / "game.jar";
  }();
  return jar;
}

// Polls up to 3000 times with 20 ms between tries, so it gives up after roughly 60 seconds. A game
// that hangs becomes a false result that ASSERT_TRUE can report, not a test run that never ends.
bool wait_until(const std::function<bool()>& done) {
  for (int i = 0; i < 3000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

class LaunchRoad : public ::testing::Test {
 protected:
  // The API address points back at this machine, so a request built from it does not reach an
  // outside service.
  LaunchRoad() : api_("CORVALITH_API_URL", "http://127.0.0.1:1") {}

  void SetUp() override {
    // The running flag, the process id and the crash information belong to the process, not to the
    // fixture, so what an earlier test left there would otherwise show up here.
    for_tests::reset_game_state();
    // The Java lookup is cached for the whole process as well. The test that counts lookups needs
    // to start with an empty cache.
    for_tests::reset_cached_java_path();
    // The published 1.21.1 document with our stand-in as its client and one native library.
    json v = json::parse(read_file(test::launch::mojang_fixture("1.21.1")));
    // The id has to match the folder, document and jar names used below, and it is also the
    // version that request() and the profile name.
    v["id"] = "testgame";
    // Replacing the whole list means that none of the published libraries has to be on disk. The
    // single entry left is a natives archive for Linux, which SetUp builds itself further down.
    v["libraries"] = json::parse(R"([{"name":"t:natives:1","natives":{"linux":"natives-linux"},
      "downloads":{"classifiers":{"natives-linux":{"path":"t/natives-1-natives-linux.jar","sha1":"","size":1,"url":""}}}}])");
    write_file(home_.version_json("testgame"), v.dump());
    // Must follow the write of the version document, because that is what brings the
    // versions/testgame folder into being and copy_file does not create folders.
    stdfs::copy_file(game_jar(), home_.game_data() / "versions/testgame/testgame.jar");
    const auto stage = home_.root() / "stage";
    write_file(stage / "linux/libgame.so", "so");
    // Changing into the stage folder first makes the archive entry linux/libgame.so and not a full
    // path. The launch is expected to extract it without its folder, as natives/libgame.so.
    const std::string zip = "cd '" + stage.string() + "' && zip -q '" +
                            (home_.game_data() / "libraries/t/natives-1-natives-linux.jar").string() + "' linux/libgame.so";
    // zip does not create the folder of its output file, so this has to come before the command is
    // run, though the command text is already built.
    stdfs::create_directories(home_.game_data() / "libraries/t");
    ASSERT_EQ(std::system(zip.c_str()), 0);

    accounts::Account a;
    a.id = "acc-1";
    a.type = accounts::AccountType::Microsoft;
    a.profile.username = "Steve";
    a.profile.uuid = "069a79f4-44e9-4726-a5be-fca90e38aaf5";
    a.tokens = accounts::AccountTokens{"refresh", kToken, 0};
    accounts::AccountsData data;
    data.accounts.push_back(a);
    // Has to equal the id of the account above; the launch takes its user name and token from the
    // active account.
    data.active_account_id = "acc-1";
    ASSERT_TRUE(accounts::save_accounts_file(data).ok());
    profiles::ProfilesData p;
    // The 256 differs on purpose from the 768 that request() asks for, so a test can tell which of
    // the two reached the JVM.
    p.profiles.push_back(profiles::Profile{"Main", "Main", "", "testgame", "auto", 256, {}, std::nullopt, std::nullopt});
    ASSERT_TRUE(profiles::save_profiles(p).ok());
  }

  void TearDown() override {
    // Reached with a live game when an assertion ended the test early. The result is dropped
    // because the game may exit by itself between the check and the call.
    if (game_pid() != 0) (void)kill_game();
    // Watchers have to finish before the state is reset: one that is still running could otherwise
    // store this game's exit after the reset, where the next test would find it.
    EXPECT_TRUE(for_tests::wait_for_watchers(std::chrono::seconds(60)));
    for_tests::reset_game_state();
  }

  LaunchRequest request(const std::string& behaviour) {
    write_file(home_.game_data() / "behaviour.txt", behaviour);
    LaunchRequest r;
    r.profile_id = "Main";
    r.version = "testgame";
    r.java_path = std::string(kJdk) + "java";
    r.memory_mb = 768;
    return r;
  }

  GameHome home_;
  testing::ScopedEnv api_;
};

// Follows one game with exit code 3 from launch to crash report: first what the game itself saw,
// then what the launcher logged, then the crash information and the console's reading of the same
// log.
TEST_F(LaunchRoad, GameRunsToItsExitAndItsCrashIsToldOnce) {
  test::LogCapture logs;
  ASSERT_TRUE(launch_game_sequence(request("3 1200")).ok());
  ASSERT_TRUE(wait_until([] { return !game_running_flag().load(); }));
  // The flag dropping is not taken as proof that the watchers are done, so the checks below wait
  // for them too before looking at the log and the crash information.
  ASSERT_TRUE(for_tests::wait_for_watchers(std::chrono::seconds(60)));

  const std::string log = read_file(home_.game_data() / "logs/latest.log");
  const auto natives = home_.game_data() / "versions/testgame/natives";
  EXPECT_NE(log.find("--username|Steve|"), std::string::npos) << log.substr(0, 2000);
  EXPECT_NE(log.find("--accessToken|" + kToken + "|"), std::string::npos);
  EXPECT_NE(log.find("library.path=" + natives.string() + "\n"), std::string::npos);
  EXPECT_NE(log.find("user.dir=" + home_.game_data().string() + "\n"), std::string::npos);
  const auto mem = log.find("max.memory.mb=");
  ASSERT_NE(mem, std::string::npos);
  // 14 is the length of "max.memory.mb=", so the number starts right there, and stoi stops at the
  // line break after it.
  const int mb = std::stoi(log.substr(mem + 14));
  // A range, because a JVM may report somewhat less than the limit it was given. The lower bound
  // still rules out the 256 from the profile, and the upper bound is the 768 of the request.
  EXPECT_GT(mb, 512);
  EXPECT_LE(mb, 768);
  EXPECT_TRUE(stdfs::exists(natives / "libgame.so"));

  // The secret never reached the launcher's log.
  for (const auto& l : logs.lines()) EXPECT_EQ(l.message.find(kToken), std::string::npos) << l.message;
  // The log still shows that the argument was passed, with its value replaced. The line after it
  // gives just the token's length: "secret-access-token-42" has 22 characters.
  EXPECT_TRUE(logs.has("\"--accessToken\" \"[REDACTED]\""));
  EXPECT_TRUE(logs.has("access_token: [REDACTED (22 chars)]"));
  EXPECT_TRUE(logs.has("Game exited with non-zero status: 3"));

  Json crash = get_game_crash_info();
  ASSERT_TRUE(crash.is_object());
  EXPECT_EQ(crash["exitCode"], 3);
  EXPECT_EQ(crash["logSource"], "latest.log");
  const std::string tail = crash["logTail"].get<std::string>();
  EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 299);
  EXPECT_EQ(tail.substr(tail.rfind('\n') + 1), "line 1199");
  // Reading the crash information also clears it, so a second call has nothing to tell.
  EXPECT_TRUE(get_game_crash_info().is_null());

  // 1,204 lines: the first call answers the last 500 without the flag; later ones only what is new.
  Json chunk = logs::get_game_log(std::nullopt, 0);
  ASSERT_EQ(chunk["lines"].size(), 500u);
  EXPECT_EQ(chunk["lines"].back(), "line 1199");
  EXPECT_FALSE(chunk["truncated"].get<bool>());
  // The position is the end of the file although just the last 500 lines were returned, so the
  // next call does not go back to the skipped ones.
  EXPECT_EQ(chunk["position"], stdfs::file_size(home_.game_data() / "logs/latest.log"));
  {
    // The inner block closes the stream, which flushes the 20 lines to disk before the log is read
    // again.
    std::ofstream out(home_.game_data() / "logs/latest.log", std::ios::app);
    for (int i = 0; i < 20; ++i) out << "new " << i << "\n";
  }
  chunk = logs::get_game_log(std::nullopt, chunk["position"].get<uint64_t>());
  ASSERT_EQ(chunk["lines"].size(), 20u);
  EXPECT_EQ(chunk["lines"].front(), "new 0");
}

// The JVM refuses to start the game: no latest.log is written, and an older one from an
// earlier run is no cause. The game's own output stands in, in the crash information and in
// the console.
TEST_F(LaunchRoad, AGameThatDiesBeforeItsLogLeavesItsOutput) {
  json v = json::parse(read_file(home_.version_json("testgame")));
  // The jar has no such class, so the JVM itself prints the error and exits with 1 before any game
  // code can open a log file.
  v["mainClass"] = "Nope";
  write_file(home_.version_json("testgame"), v.dump());
  const auto old_log = home_.game_data() / "logs/latest.log";
  write_file(old_log, "yesterday's game\n");
  // The file was written a moment ago, so its time has to be moved back by an hour to make it
  // plainly older than the launch. With a fresh time it could pass for the log of this run.
  stdfs::last_write_time(old_log, stdfs::file_time_type::clock::now() - std::chrono::hours(1));
  (void)logs::get_game_log("Main", 0);  // the console has shown the old log already

  test::LogCapture logs;
  ASSERT_TRUE(launch_game_sequence(request("0 0")).ok());
  ASSERT_TRUE(wait_until([] { return !game_running_flag().load(); }));
  ASSERT_TRUE(for_tests::wait_for_watchers(std::chrono::seconds(60)));

  Json crash = get_game_crash_info();
  ASSERT_TRUE(crash.is_object());
  EXPECT_EQ(crash["exitCode"], 1);
  EXPECT_EQ(crash["logSource"], "output");
  // The type check turns a missing tail into an empty string, so the test fails on the expectation
  // below and not with a JSON exception.
  const std::string tail = crash["logTail"].is_string() ? crash["logTail"].get<std::string>() : "";
  EXPECT_NE(tail.find("Error: Could not find or load main class Nope"), std::string::npos) << tail;
  EXPECT_TRUE(logs.has("Surfacing game crash: exit_code=1, log_available=true"));

  // Starts again from position 0, where the old log was shown a moment ago, and has to answer with
  // the output of the new run and nothing from the old file.
  Json chunk = logs::get_game_log("Main", 0);
  std::string lines;
  for (const auto& l : chunk["lines"]) lines += l.get<std::string>() + "\n";
  EXPECT_NE(lines.find("Could not find or load main class Nope"), std::string::npos) << lines;
  EXPECT_EQ(lines.find("yesterday"), std::string::npos) << lines;
  // Each byte once: the next call has nothing new.
  EXPECT_TRUE(logs::get_game_log("Main", chunk["position"].get<uint64_t>())["lines"].empty());
}

// Exit code 0 after one log line: the watchers run as for a crash but store no crash information.
TEST_F(LaunchRoad, CleanExitLeavesNothingToReport) {
  ASSERT_TRUE(launch_game_sequence(request("0 1")).ok());
  ASSERT_TRUE(wait_until([] { return !game_running_flag().load(); }));
  ASSERT_TRUE(for_tests::wait_for_watchers(std::chrono::seconds(60)));
  EXPECT_TRUE(get_game_crash_info().is_null());
}

// Keeps one game alive, tries to start a second, then kills the first and checks that the kill is
// reported like any other abnormal exit.
TEST_F(LaunchRoad, RunningGameRefusesASecondLaunchAndStopsOnRequest) {
  ASSERT_TRUE(launch_game_sequence(request("wait 0")).ok());
  EXPECT_TRUE(game_running_flag().load());
  // The game has written its log and is waiting.
  ASSERT_TRUE(wait_until([&] { return read_file(home_.game_data() / "logs/latest.log").find("user.dir=") != std::string::npos; }));

  test::LogCapture logs;
  auto again = launch_game_sequence(request("wait 0"));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "Game is already running");
  // The request is logged even though it is refused, so the log names the profile, account and
  // version of the launch that did not happen.
  EXPECT_TRUE(logs.has("Launch requested: profile=Main, account=acc-1, username=Steve, version=testgame, mod_loader=None"));

  ASSERT_TRUE(kill_game().ok());
  // Read without waiting for the watchers: the flag must already be down when kill_game returns,
  // so that a new launch could follow at once.
  EXPECT_FALSE(game_running_flag().load());
  EXPECT_EQ(kill_game().error(), "No game process is running");
  ASSERT_TRUE(for_tests::wait_for_watchers(std::chrono::seconds(60)));
  // A process ended by a signal is given the shell's usual code of 128 plus the signal number;
  // SIGKILL is 9, hence 137.
  EXPECT_TRUE(logs.has("Game exited with status: signal 9 (exit code 137)"));
  Json crash = get_game_crash_info();
  ASSERT_TRUE(crash.is_object());
  EXPECT_EQ(crash["exitCode"], 137);
  // The wait for "user.dir=" above makes this dependable. A game killed before it had written its
  // log would leave no such line in the tail.
  EXPECT_NE(crash["logTail"].get<std::string>().find("args="), std::string::npos);
}

// The spawner passed to launch_game_sequence replaces the real process start, which lets Windows
// error codes be played through on Linux. The flags vector records which attempts asked for no
// console window.
TEST_F(LaunchRoad, BlockedStartRetriesOnceWithoutTheNoWindowFlag) {
  std::vector<bool> flags;
  platform::Spawner blocked_once = [&](const platform::SpawnRequest& r)
      -> std::variant<std::unique_ptr<platform::Child>, platform::SpawnError> {
    flags.push_back(r.no_console_window);
    // Refuses just the attempt that carries the flag. The retry without it goes to the real spawn,
    // so this launch does start a game.
    if (r.no_console_window) return platform::SpawnError{225, "blocked"};
    return platform::spawn(r);
  };
  test::LogCapture logs;
  ASSERT_TRUE(launch_game_sequence(request("0 0"), blocked_once).ok());
  EXPECT_EQ(flags, (std::vector<bool>{true, false}));
  // The retry also changes the saved settings, so later launches leave the flag out from the
  // start.
  EXPECT_TRUE(settings::load_settings().disable_create_no_window);
  EXPECT_TRUE(logs.has("Windows launch block Some(225) detected with CREATE_NO_WINDOW flag. Retrying without the flag..."));
  ASSERT_TRUE(wait_until([] { return !game_running_flag().load(); }));
  ASSERT_TRUE(for_tests::wait_for_watchers(std::chrono::seconds(60)));

  // With the setting saved, a refusal is not retried and the user gets the code's text.
  flags.clear();
  platform::Spawner denied = [&](const platform::SpawnRequest& r)
      -> std::variant<std::unique_ptr<platform::Child>, platform::SpawnError> {
    flags.push_back(r.no_console_window);
    return platform::SpawnError{5, "denied"};
  };
  auto st = launch_game_sequence(request("0 0"), denied);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), launch_error_message(5));
  // One entry: the attempt was made without the flag and was not repeated.
  EXPECT_EQ(flags, std::vector<bool>{false});
  EXPECT_TRUE(logs.has("CREATE_NO_WINDOW disabled due to previous access errors"));
  // A failed start has to release the flag, or the launch below would be refused as already
  // running and never reach its own error.
  EXPECT_FALSE(game_running_flag().load());

  platform::Spawner broken = [](const platform::SpawnRequest&)
      -> std::variant<std::unique_ptr<platform::Child>, platform::SpawnError> {
    // Code 2 does not get a text of its own: the spawner's message is passed on behind a general
    // prefix.
    return platform::SpawnError{2, "No such file or directory"};
  };
  EXPECT_EQ(launch_game_sequence(request("0 0"), broken).error(), "Failed to launch game: No such file or directory");
}

// Goes through failures that come before any process is started. They also check one another: had
// one kept the running flag, the next launch would answer "Game is already running" and not the
// error expected here.
TEST_F(LaunchRoad, EarlyFailuresGiveTheFlagBack) {
  LaunchRequest r = request("0 0");
  r.version = "1.99";
  EXPECT_EQ(launch_game_sequence(r).error(), "Version 1.99 is not installed. Please download it first.");
  EXPECT_FALSE(game_running_flag().load());

  r = request("0 0");
  r.profile_id = "Nobody";
  EXPECT_EQ(launch_game_sequence(r).error(), "Profile Nobody not found");

  // A loader profile whose loader is missing and cannot be reinstalled here.
  r = request("0 0");
  // This version is not installed in the test home either, yet the error is about Forge, because
  // the loader is looked up before the missing game version is noticed.
  r.version = "1.21.1";
  r.mod_loader = "forge";
  test::LogCapture logs;
  auto st = launch_game_sequence(r);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Your profile is corrupted: Forge for Minecraft 1.21.1 is missing and auto-repair failed: "
                        "Forge is not supported for Minecraft 1.21.1");
  EXPECT_TRUE(logs.has("Forge version missing for 1.21.1. Attempting automatic reinstall."));
  EXPECT_TRUE(logs.has("Launcher - findForgeVersion: Your profile is corrupted"));
  // The profile's folder is set up before the loader is looked up, so it is there even after a
  // failed launch.
  EXPECT_TRUE(stdfs::is_directory(home_.game_data() / "profiles/Main/mods"));
  EXPECT_FALSE(game_running_flag().load());

  // Saving an empty list takes away the account that SetUp stored, which leaves the launch without
  // an active one.
  accounts::AccountsData none;
  ASSERT_TRUE(accounts::save_accounts_file(none).ok());
  EXPECT_EQ(launch_game_sequence(request("0 0")).error(), "No active account set. Please set an active account first.");
}

TEST_F(LaunchRoad, InstalledLoaderIsLaunchedWithItsBaseVersion) {
  // A Fabric folder over the stand-in: the child adds nothing but its id and main class.
  write_file(home_.version_json("fabric-loader-0.16.9-testgame"),
             R"({"id":"fabric-loader-0.16.9-testgame","inheritsFrom":"testgame","mainClass":"net.minecraft.client.main.Main"})");
  LaunchRequest r = request("0 0");
  r.mod_loader = "fabric";
  // A loader launch runs in the profile folder, so the file that request() wrote to the game data
  // folder is not the one this game reads.
  write_file(home_.game_data() / "profiles/Main/behaviour.txt", "0 0");
  std::vector<platform::SpawnRequest> seen;
  // Notes the request and hands it on to the real spawn, so the test can look at the exact
  // arguments while the game still runs.
  platform::Spawner record = [&](const platform::SpawnRequest& req)
      -> std::variant<std::unique_ptr<platform::Child>, platform::SpawnError> {
    seen.push_back(req);
    return platform::spawn(req);
  };
  test::LogCapture logs;
  r.partners = {{"Hub", "192.0.2.10", 25565}};
  ASSERT_TRUE(launch_game_sequence(r, record).ok());
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(*seen[0].working_dir, home_.game_data() / "profiles/Main");
  EXPECT_TRUE(logs.has("Using Fabric version: fabric-loader-0.16.9-testgame"));
  EXPECT_TRUE(logs.has("Base Minecraft version: testgame"));
  EXPECT_TRUE(stdfs::exists(home_.game_data() / "profiles/Main/servers.dat"));
  // The natives are extracted into the base version's folder, while the marker names the loader
  // version that was launched.
  EXPECT_EQ(read_file(home_.game_data() / "versions/testgame/natives/.extracted_marker"),
            "fabric-loader-0.16.9-testgame:1");
  ASSERT_TRUE(wait_until([] { return !game_running_flag().load(); }));
}

// A profile folder replaced by a link: the launch does not write its partner servers through
// it (nor set aside an unreadable list there), and says so; the game still starts.
TEST_F(LaunchRoad, PartnerServersAreNotWrittenThroughALinkedProfileFolder) {
  write_file(home_.version_json("fabric-loader-0.16.9-testgame"),
             R"({"id":"fabric-loader-0.16.9-testgame","inheritsFrom":"testgame","mainClass":"net.minecraft.client.main.Main"})");
  testing::TempDir outside;
  // The game runs in the linked folder and reads its behaviour through the link, so following the
  // link as such is allowed; what must not happen is the launcher writing there.
  write_file(outside.path() / "behaviour.txt", "0 0");
  write_file(outside.path() / "servers.dat", "their own list");
  test::plant_folder_link(outside.path(), home_.game_data() / "profiles/Main");
  LaunchRequest r = request("0 0");
  r.mod_loader = "fabric";
  r.partners = {{"Hub", "192.0.2.10", 25565}};
  test::LogCapture logs;
  ASSERT_TRUE(launch_game_sequence(r).ok());
  ASSERT_TRUE(wait_until([] { return !game_running_flag().load(); }));
  EXPECT_EQ(read_file(outside.path() / "servers.dat"), "their own list");
  EXPECT_EQ(test::tree_picture(outside.path()).count("servers.dat"), 1u);  // nothing set aside beside it
  size_t aside = 0;
  // The dot at the end of the prefix matches a renamed copy such as "servers.dat.x" but not
  // servers.dat itself. The bool adds 0 or 1.
  for (const auto& [name, what] : test::tree_picture(outside.path())) aside += name.starts_with("servers.dat.");
  EXPECT_EQ(aside, 0u);
  EXPECT_TRUE(logs.has("Not writing servers.dat in "));
}

// A loader version with dashes of its own: the base version comes from the document's
// parent, so the client JAR is found and the natives land in the vanilla version's folder.
TEST_F(LaunchRoad, FabricBetaLoaderLaunchesOnItsParentVersion) {
  json vanilla = json::parse(read_file(home_.version_json("testgame")));
  vanilla["id"] = "1.21.1";
  write_file(home_.version_json("1.21.1"), vanilla.dump());
  stdfs::copy_file(game_jar(), home_.game_data() / "versions/1.21.1/1.21.1.jar");
  // The dash inside the loader version is the point: cutting the id after its third dash would
  // give "beta.1-1.21.1" and not "1.21.1". The right answer comes from inheritsFrom.
  const std::string id = "fabric-loader-0.17.0-beta.1-1.21.1";
  write_file(home_.version_json(id),
             R"({"id":")" + id + R"(","inheritsFrom":"1.21.1","mainClass":"net.minecraft.client.main.Main"})");
  LaunchRequest r = request("0 0");
  r.version = "1.21.1";
  r.mod_loader = "fabric";
  write_file(home_.game_data() / "profiles/Main/behaviour.txt", "0 0");
  test::LogCapture logs;
  ASSERT_TRUE(launch_game_sequence(r).ok());
  ASSERT_TRUE(wait_until([] { return !game_running_flag().load(); }));
  ASSERT_TRUE(for_tests::wait_for_watchers(std::chrono::seconds(60)));
  EXPECT_TRUE(logs.has("Base Minecraft version: 1.21.1"));
  const auto natives = home_.game_data() / "versions/1.21.1/natives";
  EXPECT_TRUE(stdfs::exists(natives / "libgame.so"));
  EXPECT_NE(read_file(home_.game_data() / "profiles/Main/logs/latest.log").find("library.path=" + natives.string() + "\n"),
            std::string::npos);
  EXPECT_TRUE(get_game_crash_info().is_null());

  // Without a parent in the document the profile's game version stands; other ids as before.
  using loaders::base_minecraft_version;
  // The arguments are the version id, the profile's game version, the loader and the document's
  // parent. Here the parent is absent, so the second argument decides.
  EXPECT_EQ(base_minecraft_version(id, "1.21.1", "fabric", std::nullopt), "1.21.1");
  EXPECT_EQ(base_minecraft_version("fabric-loader-0.16.9-1.21.4", "1.21.4", "fabric", "1.21.4"), "1.21.4");
  EXPECT_EQ(base_minecraft_version("1.21.1-neoforge-21.1.77", "1.21.1", "neoforge", "1.21.1"), "1.21.1");
  EXPECT_EQ(base_minecraft_version("1.21.4", "1.21.4", std::nullopt, std::nullopt), "1.21.4");
}

// Forge 1.8.9 with Java "auto" starts on the launcher's own Java 8 (linked here to the system's
// JDK), builds on the profile's game version and keeps the client JAR on its class path.
TEST_F(LaunchRoad, Forge189StartsOnTheLaunchersOwnJava8) {
  json vanilla = json::parse(read_file(home_.version_json("testgame")));
  vanilla["id"] = "1.8.9";
  write_file(home_.version_json("1.8.9"), vanilla.dump());
  stdfs::copy_file(game_jar(), home_.game_data() / "versions/1.8.9/1.8.9.jar");
  const std::string id = "1.8.9-forge1.8.9-11.15.1.2318-1.8.9";
  write_file(home_.version_json(id),
             R"({"id":")" + id + R"(","inheritsFrom":"1.8.9","mainClass":"net.minecraft.client.main.Main"})");
  // The path lies in the home folder set by the fixture, so the link made here does not touch a
  // real installation.
  const stdfs::path own = java::default_executable(java::Runtime::Java8);
  stdfs::create_directories(own.parent_path());
  stdfs::create_symlink(std::string(kJdk) + "java", own);
  LaunchRequest r = request("0 0");
  r.version = "1.8.9";
  r.mod_loader = "forge";
  // Replaces the explicit path from request(); with a given path the choice of a bundled Java
  // would not be tested.
  r.java_path = "auto";
  write_file(home_.game_data() / "profiles/Main/behaviour.txt", "0 0");
  std::vector<platform::SpawnRequest> seen;
  platform::Spawner record = [&](const platform::SpawnRequest& req)
      -> std::variant<std::unique_ptr<platform::Child>, platform::SpawnError> {
    seen.push_back(req);
    return platform::spawn(req);
  };
  test::LogCapture logs;
  ASSERT_TRUE(launch_game_sequence(r, record).ok());
  ASSERT_EQ(seen.size(), 1u);
  // The link's own path is expected and not its target, which shows that the launcher's Java was
  // chosen and not the system's, although both run the same program.
  EXPECT_EQ(seen[0].program, own);
  EXPECT_TRUE(logs.has("Using Forge version: " + id));
  EXPECT_TRUE(logs.has("Using bundled Java 8 for Forge 1.8.9: " + own.string()));
  EXPECT_TRUE(logs.has("Base Minecraft version: 1.8.9"));
  // The class path is the argument before the main class.
  const auto& args = seen[0].args;
  const auto main = std::find(args.begin(), args.end(), "net.minecraft.client.main.Main");
  // Has to be fatal, because main[-1] below is meaningless unless the main class was found.
  ASSERT_NE(main, args.end());
  EXPECT_NE(main[-1].find("versions/1.8.9/1.8.9.jar"), std::string::npos) << main[-1];
  // Modules came with Java 9, and a Java 8 JVM refuses to start when given this option.
  EXPECT_EQ(std::find(args.begin(), args.end(), "--add-modules"), args.end());
  ASSERT_TRUE(wait_until([] { return !game_running_flag().load(); }));
  EXPECT_EQ(logs.matching("Auto-detected Java").size(), 0u);
}

TEST_F(LaunchRoad, AutomaticJavaIsLookedUpOncePerProcess) {
  stdfs::create_directories(home_.root() / "bin");
  stdfs::create_symlink(std::string(kJdk) + "java", home_.root() / "bin" / "java");
  // Narrowed here and not earlier, because SetUp still needs zip from the normal PATH. With one
  // folder left and JAVA_HOME unset, the search can find no other Java than the link.
  testing::ScopedEnv path("PATH", (home_.root() / "bin").string());
  testing::ScopedEnv java_home("JAVA_HOME", std::nullopt);
  test::LogCapture logs;
  // Three launches in a fixed order: an explicit path, an empty one and "auto". The last two both
  // mean automatic, so the second of them should find the cache filled.
  for (const std::string& java : {std::string(kJdk) + "java", std::string(""), std::string("auto")}) {
    LaunchRequest r = request("0 0");
    r.java_path = java;
    ASSERT_TRUE(launch_game_sequence(r).ok()) << java;
    ASSERT_TRUE(wait_until([] { return !game_running_flag().load(); }));
    ASSERT_TRUE(for_tests::wait_for_watchers(std::chrono::seconds(60)));
  }
  // The given path fills no cache; the first automatic launch searches, the second reuses it.
  EXPECT_EQ(logs.matching("Auto-detected Java: java").size(), 1u);
  EXPECT_EQ(logs.matching("Using cached Java path: java").size(), 1u);

  LaunchRequest r = request("0 0");
  r.java_path = "AUTO";  // a path, and one that does not exist
  ASSERT_TRUE(launch_game_sequence(r).ok());
  EXPECT_TRUE(logs.has("Specified Java path no longer exists: AUTO — falling back to auto-detection"));
  EXPECT_TRUE(logs.has("Fallback auto-detected Java: java"));
}


TEST_F(LaunchRoad, CommandsThroughTheDispatcher) {
  lib::Registry r;
  bind(r);
  // outcome gives a success flag and the answer as JSON text, so an error message arrives with its
  // quotation marks and an empty answer as null.
  EXPECT_EQ(test::outcome(r, "kill_game", "{}"), std::make_pair(false, std::string(R"("No game process is running")")));
  EXPECT_EQ(test::outcome(r, "get_game_crash_info", "{}"), std::make_pair(true, std::string("null")));

  write_file(home_.game_data() / "behaviour.txt", "0 0");
  // Ends in a comma and without a closing brace, so the calls below can add their own partners
  // field. The server address carries no port.
  const std::string base = std::string(R"({"profileId":"Main","version":"testgame","javaPath":")") + kJdk +
                           R"(java","memory":768,"serverAddress":"play.example.org",)";
  auto refused = test::outcome(r, "launch_game", base + R"("partners":[{"name":"Hub","ip":"192.0.2.10"}]})");
  EXPECT_FALSE(refused.first);
  // The partner without a port is turned down while the arguments are read, so no game ran and no
  // logs folder was made.
  EXPECT_FALSE(stdfs::exists(home_.game_data() / "logs"));

  EXPECT_EQ(test::outcome(r, "launch_game", base + R"("partners":[{"name":"Hub","ip":"192.0.2.10","port":25566}]})"),
            std::make_pair(true, std::string("null")));
  ASSERT_TRUE(wait_until([] { return !game_running_flag().load(); }));
  auto list = minecraft::read_servers_dat(read_file(home_.game_data() / "servers.dat"));
  ASSERT_TRUE(list.ok());
  // A port other than Minecraft's default of 25565 is kept as part of the address in the server
  // list.
  EXPECT_EQ(list->servers.at(0).ip, "192.0.2.10:25566");
  // No version test for this id: the join is the older form.
  EXPECT_NE(read_file(home_.game_data() / "logs/latest.log").find("|--server|play.example.org|--port|25565"),
            std::string::npos);
}

// Eight threads claim the flag at once and exactly one may get true, which a separate check and
// set would not guarantee. This test has no fixture, so it resets the shared state itself, before
// and after.
TEST(RunningFlag, OnlyOneClaimWins) {
  for_tests::reset_game_state();
  std::atomic<int> winners{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { winners += try_claim_game_running() ? 1 : 0; });
  for (auto& t : threads) t.join();
  EXPECT_EQ(winners.load(), 1);
  for_tests::reset_game_state();
}

}  // namespace
}  // namespace corvalith::commands::launcher
