#include "commands/diagnostics/report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <future>
#include <regex>

#include "commands/exceptions/exceptions.h"
#include "commands/hardware/hardware.h"
#include "lib/command.h"
#include "lib/dispatcher.h"
#include "support/log_capture.h"
#include "support/tls_server.h"
#include "test_env.h"
#include "test_paths.h"

namespace corvalith::commands::diagnostics {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using corvalith::testing::ScopedEnv;
using corvalith::testing::TempDir;
using test::TlsReply;
using test::TlsServer;

constexpr const char* kDebianJava = "/usr/lib/jvm/java-17-openjdk-amd64/bin/java";

// The secrets planted in the game log fixtures.
const std::vector<std::string> kSecrets = {
    "eyJhbGciOiJIUzI1NiJ9.eyJ4dWlkIjoiMjUzNTQxMjM0NTY3ODkwIiwidWlkIjoiZjAwZCJ9.c2lnbmF0dXJlLXRlc3Q",
    "c2lnbmF0dXJlLXRlc3Q",
    "069a79f444e94726a5befca90e38aaf5",
    "NmY3MWM4ZDQtYzQ1Zi00",
    "2535412345678901",
    "9c2f0e8d1b7a4e3f8a6d5c4b3a291807",
    "853c80ef3c3749fdaa49938b674adae6",
};

std::string fixture(const std::string& name) {
  return testing::read_file(stdfs::path(CORVALITH_FIXTURES_DIR) / "game_logs" / name);
}

std::string numbered_lines(const std::string& prefix, int n) {
  std::string text;
  for (int i = 1; i <= n; ++i) text += prefix + std::to_string(i) + "\n";
  return text;
}

// A home of its own with the launcher's folders in it.
class Home : public ::testing::Test {
 protected:
  Home()
      : home_env_("HOME", (dir_.path() / "home" / "steve").string()),
        xdg_("XDG_DATA_HOME", std::nullopt),
        channel_("CORVALITH_BUILD_CHANNEL", std::nullopt) {
    stdfs::create_directories(home());
  }
  stdfs::path home() const { return dir_.path() / "home" / "steve"; }
  stdfs::path game() const { return home() / ".local" / "share" / ".corvalith"; }
  stdfs::path profile_log(const std::string& profile) const {
    return game() / "profiles" / profile / "logs" / "latest.log";
  }

  TempDir dir_;
  ScopedEnv home_env_, xdg_, channel_;
};

TEST_F(Home, GameLogTailPerProfileInListingOrder) {
  EXPECT_EQ(minecraft_log_tail(150), "");  // no profiles folder
  testing::write_file(profile_log("Short"), numbered_lines("short ", 40));
  testing::write_file(profile_log("Long"), numbered_lines("long ", 500));
  testing::write_file(profile_log("Empty"), "");
  stdfs::create_directories(game() / "profiles" / "NoLogs" / "logs");
  testing::write_file(game() / "profiles" / "stray.txt", "not a profile");

  std::vector<std::string> order;
  for (const auto& e : stdfs::directory_iterator(game() / "profiles"))
    if (e.path().filename() == "Short" || e.path().filename() == "Long")
      order.push_back(e.path().filename());
  auto block = [](const std::string& name, const std::string& body) {
    return "=== Minecraft log for profile '" + name + "' (last 150 lines) ===\n" + body;
  };
  std::string short_body = numbered_lines("short ", 40), long_body;
  short_body.pop_back();
  for (int i = 351; i <= 500; ++i) long_body += (i > 351 ? "\nlong " : "long ") + std::to_string(i);
  const std::string expected_short = block("Short", short_body),
                    expected_long = block("Long", long_body);
  const std::string expected = order[0] == "Short" ? expected_short + "\n\n" + expected_long
                                                   : expected_long + "\n\n" + expected_short;
  EXPECT_EQ(minecraft_log_tail(150), expected);

  // A line with bytes that are not UTF-8 is kept with them replaced, and so are the lines after.
  stdfs::remove_all(game() / "profiles");
  testing::write_file(profile_log("Win"), "first\r\nCaf\xe9 au lait\r\nlast\r\n");
  EXPECT_EQ(
      minecraft_log_tail(2),
      "=== Minecraft log for profile 'Win' (last 2 lines) ===\nCaf\xEF\xBF\xBD au lait\nlast");
}

// A profile folder, its logs folder or its latest.log replaced by a link: none is read into
// the report.
TEST_F(Home, GameLogTailNeverFollowsALink) {
  const stdfs::path outside = dir_.path() / "outside";
  testing::write_file(outside / "logs" / "latest.log", "root:secret\n");
  stdfs::create_directories(game() / "profiles" / "LinkedLogs");
  stdfs::create_directories(game() / "profiles" / "LinkedFile" / "logs");
  stdfs::create_directory_symlink(outside, game() / "profiles" / "LinkedProfile");
  stdfs::create_directory_symlink(outside / "logs", game() / "profiles" / "LinkedLogs" / "logs");
  stdfs::create_symlink(outside / "logs" / "latest.log", game() / "profiles" / "LinkedFile" / "logs" / "latest.log");
  EXPECT_EQ(minecraft_log_tail(150), "");
  testing::write_file(profile_log("Own"), "own line\n");
  EXPECT_EQ(minecraft_log_tail(150), "=== Minecraft log for profile 'Own' (last 150 lines) ===\nown line");
}

// Every object of a parsed ordered document has its keys in ascending byte order.
bool keys_sorted(const nlohmann::ordered_json& j) {
  if (j.is_array()) {
    for (const auto& e : j)
      if (!keys_sorted(e)) return false;
  }
  if (!j.is_object()) return true;
  std::string last;
  bool first = true;
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (!first && it.key() <= last) return false;
    last = it.key();
    first = false;
    if (!keys_sorted(it.value())) return false;
  }
  return true;
}

std::vector<std::string> keys_of(const nlohmann::ordered_json& j) {
  std::vector<std::string> k;
  for (auto it = j.begin(); it != j.end(); ++it) k.push_back(it.key());
  return k;
}

// The maker's API and every diagnosed service on one loopback HTTPS server, Debian's Java on
// PATH, and the planted game logs.
class TestReport : public Home {
 protected:
  TestReport()
      : ca_("SSL_CERT_FILE", TlsServer::ca_file()),
        api_("CORVALITH_API_URL", server_.base_url()),
        meta_("CORVALITH_METADATA_URL", server_.base_url()),
        fabric_("CORVALITH_FABRIC_META_URL", server_.base_url()),
        cdn_("CORVALITH_MODRINTH_CDN_URL", server_.base_url()),
        modrinth_("CORVALITH_MODRINTH_API_URL", server_.base_url()),
        path_("PATH", (dir_.path() / "bin").string()),
        java_home_("JAVA_HOME", std::nullopt) {
    stdfs::create_directories(dir_.path() / "bin");
    stdfs::create_symlink(kDebianJava, dir_.path() / "bin" / "java");
    // The fixture's paths lie in the test's home.
    std::string survival = fixture("latest-1.21.1-fabric.log");
    for (size_t at = 0; (at = survival.find("/home/steve", at)) != std::string::npos;
         at += home().string().size())
      survival.replace(at, 11, home().string());
    testing::write_file(profile_log("Survival"), survival);
    testing::write_file(profile_log("Classic"), fixture("latest-1.7.10.log"));
    // The launcher's own log, with a launch line whose account id the launch leaves in.
    testing::write_file(
        home() / ".local" / "share" / "Corvalith" / "logs" / "corvalith.log",
        "[2025-01-01 10:00:00][INFO][corvalith_lib::commands::launcher] Launch command: \"java\" "
        "\"--uuid\" \"069a79f444e94726a5befca90e38aaf5\" \"--accessToken\" \"[REDACTED]\" "
        "\"--gameDir\" \"" +
            (game() / "profiles" / "Survival").string() + "\"\n");
    diagnostics::bind(registry_);
  }

  std::string send() {
    std::promise<std::string> answered;
    lib::Call c;
    c.name = "send_test_exception";
    c.respond = [&](bool ok, std::string json) { answered.set_value((ok ? "" : "error ") + json); };
    EXPECT_TRUE(lib::dispatch(std::move(c), registry_));
    auto f = answered.get_future();
    EXPECT_EQ(f.wait_for(120s), std::future_status::ready);
    return f.get();
  }
  std::vector<test::TlsRequest> reports() const {
    std::vector<test::TlsRequest> out;
    for (const auto& r : server_.requests())
      if (r.path == "/api/exceptions") out.push_back(r);
    return out;
  }

  TlsServer server_;
  ScopedEnv ca_, api_, meta_, fabric_, cdn_, modrinth_, path_, java_home_;
  lib::Registry registry_;
  test::LogCapture logs_;
};

TEST_F(TestReport, SendsOneScrubbedReportWithEverySectionAndAnswersItsGuid) {
  server_.route("/api/exceptions", TlsReply{201, R"({"ok":true})"});
  const std::string answer = send();
  ASSERT_EQ(answer.rfind("error", 0), std::string::npos) << answer;
  const std::string guid = nlohmann::json::parse(answer).get<std::string>();
  ASSERT_EQ(guid.size(), 36u);

  const auto sent = reports();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].headers.at("content-type"), "application/json");
  const std::string& body = sent[0].body;
  const auto report = nlohmann::ordered_json::parse(body);

  EXPECT_EQ(keys_of(report),
            (std::vector<std::string>{
                "id", "message", "stack", "errorType", "errorCode", "component", "action",
                "appVersion", "os", "osVersion", "arch", "locale", "profileId", "minecraftVersion",
                "modLoader", "logTail", "sessionId", "metadata", "occurredAt"}));
  EXPECT_EQ(report["message"],
            "[TEST_CLIENT_LOGIC " + guid + "] Manual diagnostic report from Settings");
  EXPECT_TRUE(report["stack"].is_null());
  EXPECT_EQ(report["errorType"], "TestException");
  EXPECT_EQ(report["errorCode"], "TEST_CLIENT_LOGIC");
  EXPECT_EQ(report["component"], "Diagnostics");
  EXPECT_EQ(report["action"], "sendTestException");
  EXPECT_EQ(report["appVersion"], CORVALITH_VERSION);
  const auto facts = hardware::system_info();
  EXPECT_EQ(report["os"], facts.os);
  EXPECT_EQ(report["osVersion"], facts.os_version);
  EXPECT_EQ(report["arch"], facts.arch);
  for (const char* k : {"locale", "profileId", "minecraftVersion", "modLoader"})
    EXPECT_TRUE(report[k].is_null()) << k;
  EXPECT_EQ(report["sessionId"], exceptions::exception_session_id());
  EXPECT_TRUE(std::regex_match(report["id"].get<std::string>(), std::regex("[A-Z0-9]{16}")));
  EXPECT_TRUE(std::regex_match(report["occurredAt"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00)")));

  const auto& meta = report["metadata"];
  EXPECT_EQ(keys_of(meta), (std::vector<std::string>{"hardware", "java", "logs", "network", "paths",
                                                     "report", "security", "user"}));
  EXPECT_TRUE(keys_sorted(meta));

  if (hardware::snapshot())
    EXPECT_TRUE(meta["hardware"].contains("cpuModel"));
  else
    EXPECT_EQ(meta["hardware"].dump(), R"({"note":"not yet collected at startup"})");

  const auto& java = meta["java"];
  EXPECT_EQ(java["path"], "java");
  EXPECT_EQ(java["success"], true);
  EXPECT_EQ(java["exit_code"], 0);
  EXPECT_TRUE(java["spawn_error"].is_null());
  EXPECT_EQ(java["version"].get<std::string>().rfind("openjdk version \"17", 0), 0u)
      << java["version"];
  EXPECT_EQ(java["used_create_no_window"], true);

  const std::string tail = meta["logs"]["minecraft_log_tail"];
  EXPECT_NE(tail.find("=== Minecraft log for profile 'Survival' (last 150 lines) ===\n"),
            std::string::npos);
  EXPECT_NE(tail.find("=== Minecraft log for profile 'Classic' (last 150 lines) ===\n"),
            std::string::npos);
  EXPECT_NE(tail.find("Setting user: Steve"), std::string::npos);
  EXPECT_NE(
      tail.find(
          "--accessToken, [REDACTED], --clientId, [REDACTED], --xuid, [REDACTED], --userType, msa"),
      std::string::npos);
  EXPECT_NE(tail.find("(Session ID is token:[REDACTED])"), std::string::npos);
  for (const auto& secret : kSecrets) EXPECT_EQ(body.find(secret), std::string::npos) << secret;

  const auto& network = meta["network"];
  EXPECT_EQ(keys_of(network), (std::vector<std::string>{"all_ok", "checked_at", "dns_servers",
                                                        "endpoints", "summary"}));
  EXPECT_EQ(network["endpoints"].size(), 5u);
  EXPECT_EQ(network["endpoints"][2]["host"], "127.0.0.1");
  EXPECT_EQ(network["all_ok"], true);
  EXPECT_TRUE(network["dns_servers"].is_array());

  // The user's home folder is "~" everywhere in the report.
  EXPECT_EQ(body.find(home().string()), std::string::npos);
  const auto& paths = meta["paths"];
  EXPECT_EQ(paths["game_dir"]["path"], "~/.local/share/.corvalith");
  EXPECT_EQ(paths["game_dir"]["exists"], true);
  EXPECT_EQ(paths["java_binary"]["path"], (dir_.path() / "bin" / "java").string());
  EXPECT_EQ(paths["java_root_dir"]["path"], dir_.path().string());
  EXPECT_EQ(meta["user"]["home"], "~");
  EXPECT_NE(tail.find("Source=file:~/.local/share/.corvalith/libraries/"), std::string::npos);
  const std::string log_tail = report["logTail"];
  EXPECT_NE(log_tail.find("\"--uuid\" \"[REDACTED]\""), std::string::npos) << log_tail;
  EXPECT_NE(log_tail.find("\"--gameDir\" \"~/.local/share/.corvalith/profiles/Survival\""),
            std::string::npos);

  EXPECT_EQ(meta["report"]["guid"], guid);
  EXPECT_EQ(meta["report"]["build_channel"], "stable");
  EXPECT_EQ(meta["report"]["install_path_class"], "app_data");
  EXPECT_EQ(meta["security"]["api_tls_cert"].dump(),
            R"({"issuer":"CN=Corvalith Test CA","subject":"CN=127.0.0.1"})");
  EXPECT_EQ(meta["security"]["process_integrity_level"]["label"], "unknown");
  EXPECT_EQ(meta["security"]["controlled_folder_access"]["label"], "unknown");

  // The log shows the short id and sizes, never the report's content or its whole guid.
  const std::string short_id = guid.substr(0, 8);
  EXPECT_EQ(logs_
                .matching("[TestClientLogic " + short_id +
                          "] Sending test exception with full diagnostics... (" +
                          std::to_string(body.size()) + " bytes; game logs ")
                .size(),
            1u);
  EXPECT_TRUE(logs_.has("[TestClientLogic " + short_id +
                        "] Test exception sent successfully (status: 201 Created)"));
  for (const auto& line : logs_.lines()) {
    EXPECT_EQ(line.message.find(guid), std::string::npos) << line.message;
    EXPECT_EQ(line.message.find("Setting user"), std::string::npos) << line.message;
    for (const auto& secret : kSecrets)
      EXPECT_EQ(line.message.find(secret), std::string::npos) << line.message;
  }
}

TEST_F(TestReport, RefusedOrUnsentReportsAreErrors) {
  server_.route("/api/exceptions", TlsReply{500, "boom", "text/plain"});
  EXPECT_EQ(send(), R"(error "Server returned 500 Internal Server Error: boom")");
  const auto failed =
      logs_.matching("Test exception POST failed (status: 500 Internal Server Error): boom");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_TRUE(std::regex_search(failed[0], std::regex(R"(^\[TestClientLogic [0-9a-f]{8}\] )")))
      << failed[0];
  EXPECT_EQ(reports().size(), 1u);  // no retry

  // No Java and no profiles: the sections say so, and an unreachable API is the answer.
  stdfs::remove(dir_.path() / "bin" / "java");
  stdfs::remove_all(game() / "profiles");
  server_.route("/api/exceptions", TlsReply{200, ""});
  const std::string guid = nlohmann::json::parse(send()).get<std::string>();
  const auto meta = nlohmann::json::parse(reports().back().body)["metadata"];
  EXPECT_EQ(meta["report"]["guid"], guid);
  EXPECT_EQ(
      meta["java"].dump(),
      R"({"error":"Java not found. Please install Java 17 or later and ensure it's in your PATH."})");
  EXPECT_EQ(meta["logs"].dump(), R"({"note":"no minecraft logs found"})");
  EXPECT_FALSE(meta["paths"].contains("java_binary"));

  ScopedEnv gone("CORVALITH_API_URL", "https://127.0.0.1:1");
  const std::string unsent = send();
  EXPECT_EQ(unsent.rfind("error \"Failed to send test exception: ", 0), 0u) << unsent;
}

}  // namespace
}  // namespace corvalith::commands::diagnostics
