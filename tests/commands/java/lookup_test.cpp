#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <thread>

#include "../../support/log_capture.h"
#include "commands/java/detection.h"
#include "commands/java/runtimes.h"
#include "java_fixtures.h"
#include "lib/dispatcher.h"

namespace corvalith::commands::java {
namespace {

namespace stdfs = std::filesystem;
using test::java::kDebianJava;
using test::java::write_fake_java;
using test::java::write_file;

// A private launcher folder, a PATH of our own and no JAVA_HOME.
class JavaLookup : public ::testing::Test {
 protected:
  JavaLookup()
      : path_env_("PATH", (home_.root() / "path").string()), java_home_("JAVA_HOME", std::nullopt) {
    stdfs::create_directories(home_.root() / "path");
  }
  stdfs::path path_java() const { return home_.root() / "path" / "java"; }
  stdfs::path bundled() const { return home_.launcher() / "java" / "jdk-27+9-jre" / "bin" / "java"; }
  void install_bundled(const std::string& script) { write_file(bundled(), script, 0755); }

  test::java::Home home_;
  testing::ScopedEnv path_env_, java_home_;
};

TEST_F(JavaLookup, BundledRuntimeComesFirstAndIsNotStarted) {
  // It would fail if it were run.
  install_bundled("#!/bin/sh\nexit 3\n");
  write_fake_java(path_java(), "java version \"17\"\n");
  test::LogCapture logs;
  auto got = resolve_java_path();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, bundled().string());
  EXPECT_TRUE(logs.has("Using bundled Java at: " + bundled().string()));
}

TEST_F(JavaLookup, AnsweringPathJavaThenJavaHome) {
  const auto home_java = home_.root() / "jdk" / "bin" / "java";
  write_file(home_java, "broken, never started", 0755);
  testing::ScopedEnv java_home("JAVA_HOME", (home_.root() / "jdk/").string());

  // Ends with 1 but says its version: still accepted.
  write_fake_java(path_java(), "java version \"17\"\n", 1);
  EXPECT_EQ(*resolve_java_path(), "java");

  // Ends with 0 and says nothing: not a Java; the trailing "/" of JAVA_HOME doubles harmlessly.
  write_fake_java(path_java(), "", 0);
  EXPECT_EQ(*resolve_java_path(), (home_.root() / "jdk").string() + "//bin/java");

  stdfs::remove(home_java);
  auto none = resolve_java_path();
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "Java not found. Please install Java 17 or later and ensure it's in your PATH.");
  auto test = java_launch_test(false);
  ASSERT_FALSE(test.ok());
  EXPECT_EQ(test.error(), none.error());
}

TEST_F(JavaLookup, TestLaunchOfDebiansJavaWithoutTheOptionVariables) {
  install_bundled(test::java::java_script());
  testing::ScopedEnv opts("_JAVA_OPTIONS", "-Xmx64m");
  testing::ScopedEnv tool("JAVA_TOOL_OPTIONS", "-Xss1m");
  test::LogCapture logs;

  auto got = java_launch_test(false);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->java_path, bundled().string());
  EXPECT_TRUE(got->success);
  EXPECT_EQ(got->exit_code, 0);
  EXPECT_EQ(got->out, "");
  EXPECT_EQ(got->err.rfind("openjdk version \"17.", 0), 0u) << got->err;
  EXPECT_EQ(got->err.find("Picked up"), std::string::npos) << got->err;
  EXPECT_FALSE(got->spawn_error.has_value());
  EXPECT_TRUE(got->used_create_no_window);
  EXPECT_TRUE(logs.has("[JavaTest] Spawning: " + bundled().string() + " -version (CREATE_NO_WINDOW=true)"));
  EXPECT_TRUE(logs.has("[JavaTest] Exited Some(0) — stderr: openjdk version \"17."));

  // The same Java with the variable kept does print the notice: the test above is not vacuous.
  platform::SpawnRequest direct;
  direct.program = kDebianJava;
  direct.args = {"-version"};
  auto ran = platform::run_captured(direct, std::chrono::seconds(15));
  ASSERT_TRUE(ran.ok());
  EXPECT_NE(ran->err.find("Picked up _JAVA_OPTIONS"), std::string::npos);
}

TEST_F(JavaLookup, TestLaunchRecordsExitCodeOutputsAndTheFlag) {
  install_bundled("#!/bin/sh\nprintf 'out'\nexit 7\n");
  test::LogCapture logs;
  auto got = java_launch_test(true);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(to_json(*got).dump(),
            R"({"javaPath":")" + bundled().string() +
                R"(","success":false,"exitCode":7,"stdout":"out","stderr":"","spawnError":null,"usedCreateNoWindow":false})");
  EXPECT_TRUE(logs.has("(CREATE_NO_WINDOW=false)"));
  EXPECT_TRUE(logs.has("[JavaTest] Exited Some(7) — stderr: (empty)"));
}

TEST_F(JavaLookup, TestLaunchThatCannotStartOrHangs) {
  // Not executable: found by the lookup, refused by the start.
  install_bundled("#!/bin/sh\n");
  ::chmod(bundled().c_str(), 0644);
  auto got = java_launch_test(false);
  ASSERT_TRUE(got.ok());
  EXPECT_FALSE(got->success);
  EXPECT_FALSE(got->exit_code.has_value());
  EXPECT_EQ(got->err, "");
  EXPECT_EQ(got->spawn_error, "Permission denied (os error 13) (os error Some(13))");

  // The limit is the program's own: long enough for a loaded machine to start the shell and
  // let it write, far shorter than the sleep, so only the stop can end it in time.
  install_bundled("#!/bin/sh\necho started >&2\nexec /bin/sleep 600\n");
  const auto start = std::chrono::steady_clock::now();
  got = java_launch_test(false, std::chrono::milliseconds(5000));
  ASSERT_TRUE(got.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120));
  EXPECT_FALSE(got->success);
  EXPECT_FALSE(got->exit_code.has_value());
  EXPECT_EQ(got->err, "started\n");
  EXPECT_EQ(got->spawn_error, "Java did not exit within 5s and was stopped");
}

// The detection commands never answer on the caller's (the window's) thread.
TEST_F(JavaLookup, DetectionCommandsRunOffTheCallingThread) {
  write_fake_java(path_java(), "java version \"17.0.8\"\nOpenJDK Runtime Environment\n");
  lib::Registry registry;
  bind(registry);
  for (const char* name : {"check_system_java", "detect_java"}) {
    std::promise<std::pair<std::thread::id, std::string>> answered;
    lib::Call call;
    call.name = name;
    call.respond = [&](bool ok, std::string json) {
      answered.set_value({std::this_thread::get_id(), (ok ? "" : "error ") + json});
    };
    ASSERT_TRUE(lib::dispatch(std::move(call), registry));
    auto future = answered.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto [thread, json] = future.get();
    EXPECT_NE(thread, std::this_thread::get_id()) << name;
    if (std::string(name) == "detect_java") {
      auto list = nlohmann::json::parse(json);
      EXPECT_NE(std::find(list.begin(), list.end(), "java"), list.end()) << json;
    } else {
      EXPECT_EQ(json, "true");
    }
  }
}

}  // namespace
}  // namespace corvalith::commands::java
