/*
 * Tests the exception reporter from its pure helpers up to the JSON body that reaches the maker's
 * API. The fixture gives a test its own home, log file and session id; ApiServer plays the API on
 * loopback and records the posts, while Capture collects log lines. Reports are sent in the
 * background, so the tests wait for a recorded post or a log line before they look at results. The
 * environment, the session id and the log sinks are shared by the whole process, which is why they
 * are reset around the tests.
 */
#include "commands/exceptions/exceptions.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "commands/exceptions/report_redaction.h"
#include "commands/hardware/hardware.h"
#include "core/log.h"
#include "lib/command.h"
#include "lib/dispatcher.h"
#include "support/fixture_server.h"
#include "test_env.h"

using namespace corvalith;
using namespace corvalith::commands::exceptions;
namespace lib = corvalith::lib;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

namespace {

// Collects log lines for tests. Records may be written from the reporter's background thread while
// the test thread waits or reads, so one mutex guards the list.
class Capture : public log::Sink {
 public:
  void write(const log::Record& r, const std::string&) override {
    std::lock_guard l(m_);
    // The text is copied into a string of its own, so the stored line doesn't depend on the record
    // after this call.
    lines_.push_back({r.level, std::string(r.message)});
    cv_.notify_all();
  }
  // Waits until a message with that prefix arrives; false after `limit`.
  bool wait_for(const std::string& prefix, std::chrono::milliseconds limit = 60s) {
    std::unique_lock l(m_);
    // The predicate scans the whole list, so a line that arrived before the wait began counts too,
    // and a wakeup for some other message just goes back to waiting.
    return cv_.wait_for(l, limit, [&] {
      for (const auto& [lv, msg] : lines_)
        if (msg.rfind(prefix, 0) == 0) return true;
      return false;
    });
  }
  // Returns a copy, so a test can walk it while further lines are still being written.
  std::vector<std::pair<log::Level, std::string>> lines() {
    std::lock_guard l(m_);
    return lines_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::pair<log::Level, std::string>> lines_;
};

// A temporary roaming folder and home, the maker's API on loopback, and no build channel.
class ReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep parallel runs and the tests of one run apart.
    root_ = stdfs::temp_directory_path() /
            ("cv-exc-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // An earlier process with the same id may have left this folder behind, and its old log would
    // spoil the log tail tests.
    stdfs::remove_all(root_);
    stdfs::create_directories(root_ / "home");
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "home" / ".local" / "share").c_str(), 1);
    ::unsetenv("CORVALITH_BUILD_CHANNEL");
    // Remembered because some tests overwrite the variable directly; TearDown puts this value
    // back, or unsets the variable if there was none.
    if (const char* api = std::getenv("CORVALITH_API_URL")) api_before_ = api;
    // The session id outlives a single test, so without this reset an id set by one test would
    // show up in the next.
    for_tests::reset_session_store();
    log::set_max_level(log::Level::Debug);  // the sender's outcome lines are debug lines
  }
  void TearDown() override {
    if (api_before_) ::setenv("CORVALITH_API_URL", api_before_->c_str(), 1);
    else ::unsetenv("CORVALITH_API_URL");
    ::unsetenv("CORVALITH_BUILD_CHANNEL");
    stdfs::remove_all(root_);
  }
  // Must stay equal to the XDG_DATA_HOME set in SetUp, since log_file builds on it.
  stdfs::path roaming() const { return root_ / "home" / ".local" / "share"; }
  std::optional<std::string> api_before_;
  stdfs::path log_file() const { return roaming() / "Corvalith" / "logs" / "corvalith.log"; }
  // Replaces the previous log. The stream is a temporary, so the text is flushed and the file
  // closed by the end of the statement, before the code under test reads it.
  void write_log(const std::string& text) {
    stdfs::create_directories(log_file().parent_path());
    std::ofstream(log_file(), std::ios::binary) << text;
  }
  stdfs::path root_;
};

// Keeps the iteration order of the object, so comparing the result with a vector checks the order
// of the keys as well as their presence.
std::vector<std::string> keys_of(const Json& j) {
  std::vector<std::string> k;
  for (auto it = j.begin(); it != j.end(); ++it) k.push_back(it.key());
  return k;
}

}  // namespace

TEST(ReportIds, ShapeAndUniqueness) {
  // A set drops duplicates, so its final size equals the number of rounds only if no id came up
  // twice.
  std::set<std::string> seen;
  const std::regex shape("[A-Z0-9]{16}");
  for (int i = 0; i < 20000; ++i) {
    auto id = new_report_id();
    ASSERT_TRUE(std::regex_match(id, shape)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 20000u);  // many per microsecond, none shared
  // The dash, underscore, space and exclamation mark go, and so does the non-ASCII letter: only
  // ASCII letters and digits stay, with their case kept.
  EXPECT_EQ(keep_alphanumeric("a-B_9 ü!"), "aB9");
  EXPECT_TRUE(std::regex_match(new_session_id(), std::regex(R"(rs-\d{13}-[0-9a-f]{8})")));
}

TEST_F(ReporterTest, SessionIdIsGeneratedOnceThenKept) {
  auto first = exception_session_id();
  EXPECT_TRUE(std::regex_match(first, std::regex(R"(rs-\d{13}-[0-9a-f]{8})"))) << first;
  // The second call must return the stored id; generating again would split the reports of one run
  // over several sessions.
  EXPECT_EQ(exception_session_id(), first);

  ASSERT_TRUE(set_exception_session_id("  sess-42 \t").ok());
  EXPECT_EQ(exception_session_id(), "sess-42");
  // A blank id is refused before anything is stored, so the id set above survives the failed call.
  auto blank = set_exception_session_id("   ");
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error(), "session_id cannot be empty");
  EXPECT_EQ(exception_session_id(), "sess-42");
}

TEST_F(ReporterTest, BuildChannel) {
  EXPECT_EQ(build_channel(), "stable");
  // Four values in one process also show that the variable is read at each call, not cached. A
  // blank value counts the same as an unset one, and others are trimmed.
  for (auto [value, expected] : {std::pair{"  beta  ", "beta"}, {"   ", "stable"}, {"", "stable"}, {"nightly", "nightly"}}) {
    ::setenv("CORVALITH_BUILD_CHANNEL", value, 1);
    EXPECT_EQ(build_channel(), expected) << '"' << value << '"';
  }
}

// The folders are passed in as text, so Windows paths can be checked on Linux.
TEST(InstallPathClass, WindowsAndLinuxPaths) {
  const std::string roaming = R"(C:\Users\player\AppData\Roaming)";
  const std::string home = R"(C:\Users\player)";
  // Paths match by whole components: /tmp/x is temp but /tmpfoo/x is not. The case of the drive
  // letter is ignored, while that of the folders counts, so C:\USERS\PLAYER\Games is custom.
  // Doubled slashes and "." parts are dropped, which turns C:/Users//player/./Games into a path
  // below home. The roaming folder lies inside home, so app_data has to be tested before home.
  struct Case {
    std::string path, expected;
  } cases[] = {
      {R"(c:\Users\player\AppData\Roaming\.corvalith)", "app_data"},
      {R"(C:\Users\player\AppData\Roaming)", "app_data"},
      {R"(C:\Users\player\Games)", "home"},
      {R"(C:\USERS\PLAYER\Games)", "custom"},
      {R"(C:/Users//player/./Games)", "home"},
      {"/tmp/x", "temp"},
      {"/var/tmp", "temp"},
      {"/tmpfoo/x", "custom"},
      {R"(C:\tmp\x)", "custom"},
      {"tmp/x", "custom"},
      {"D:\\Games", "custom"},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_install_path(c.path, roaming, home), c.expected) << c.path;
  EXPECT_EQ(classify_install_path("/home/p/.local/share/.corvalith", "/home/p/.local/share", "/home/p"), "app_data");
  EXPECT_EQ(classify_install_path("/home/p/games", "/home/p/.local/share", "/home/p"), "home");
  EXPECT_EQ(classify_install_path("/home/p/games", "", ""), "custom");  // folders unknown
}

TEST_F(ReporterTest, InstallPathClassOfTheRunningSystem) {
  EXPECT_EQ(install_path_class(std::nullopt), "app_data");  // the game data folder
  EXPECT_EQ(install_path_class("   "), "app_data");
  // Trailing spaces are trimmed. The fixture's home sits in the temporary folder, so where that is
  // /tmp this also pins that home is tested before temp.
  EXPECT_EQ(install_path_class((root_ / "home" / "games").string() + "  "), "home");
  EXPECT_EQ(install_path_class("/var/tmp/g"), "temp");
  EXPECT_EQ(install_path_class("/opt/games"), "custom");
}

TEST_F(ReporterTest, LogTail) {
  EXPECT_EQ(launcher_log_tail(200), "");  // no file

  std::string text;
  for (int i = 1; i <= 150; ++i) text += "line " + std::to_string(i) + "\n";
  write_log(text);
  auto tail = launcher_log_tail(200);
  EXPECT_EQ(tail.rfind("line 1\n", 0), 0u);
  EXPECT_EQ(tail.substr(tail.size() - 8), "line 150");

  text.clear();
  // Odd lines end in CR LF and even ones in LF, to show that both count as one line end. The last
  // 200 of 5000 lines are 4801 to 5000, and joining 200 lines takes 199 newlines.
  for (int i = 1; i <= 5000; ++i) text += "line " + std::to_string(i) + (i % 2 ? "\r\n" : "\n");
  write_log(text);
  tail = launcher_log_tail(200);
  EXPECT_EQ(tail.rfind("line 4801\n", 0), 0u) << tail.substr(0, 20);
  EXPECT_EQ(tail.substr(tail.size() - 9), "line 5000");
  EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 199);
  EXPECT_EQ(tail.find('\r'), std::string::npos);

  // A byte that is not UTF-8 is replaced; the lines after it still count.
  write_log("first\nbad \xff\xfe here\nlast\n");
  // The two bad bytes are replaced one by one, so two replacement characters appear, each three
  // bytes long in UTF-8.
  EXPECT_EQ(launcher_log_tail(200), "first\nbad \xEF\xBF\xBD\xEF\xBF\xBD here\nlast");
  EXPECT_EQ(launcher_log_tail(1), "last");
}

TEST(HomePath, ReplacedOnlyAsAWholeFolder) {
  const std::string home = "/home/steve";
  // A match needs a boundary on both sides. In /home/steven and /home/steve.old the folder name
  // goes on, and in /backup/home/steve the match would start in the middle of a path, so these
  // stay. A colon or quote before it, and a slash, quote or end of text after it, are accepted.
  const std::pair<std::string, std::string> cases[] = {
      {"/home/steve/.local/share/.corvalith", "~/.local/share/.corvalith"},
      {"/home/steve", "~"},
      {"Source=file:/home/steve/x.jar Service=Knot", "Source=file:~/x.jar Service=Knot"},
      {"'/home/steve' and \"/home/steve/a\"", "'~' and \"~/a\""},
      {"/home/steven/x", "/home/steven/x"},
      {"/home/steve.old/x", "/home/steve.old/x"},
      {"/backup/home/steve/x", "/backup/home/steve/x"},
      {"no path here", "no path here"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(replace_home(in, home), out) << in;
  // A trailing slash on the home folder makes no difference.
  EXPECT_EQ(replace_home("/home/steve/a", "/home/steve/"), "~/a");
  // With the root or nothing as home there is no user folder to hide, and replacing "/" would
  // garble absolute paths, so the text stays as it is.
  EXPECT_EQ(replace_home("/etc/x", "/"), "/etc/x");
  EXPECT_EQ(replace_home("/etc/x", ""), "/etc/x");

  // This overload changes the value in place and goes down through arrays and objects; numbers and
  // nulls are left alone.
  Value v = Value::parse(R"({"a":["/home/steve/x",1,null],"b":{"c":"/home/steve"}})");
  replace_home(v, home);
  EXPECT_EQ(v.dump(), R"({"a":["~/x",1,null],"b":{"c":"~"}})");
}

TEST(ErrorReportJson, KeysInOrderWithNulls) {
  ErrorReport r;
  r.id = "ID";
  r.message = "m";
  r.app_version = "2.2.0";
  r.os = "linux";
  r.os_version = "Linux";
  r.arch = "x86_64";
  r.occurred_at = "2025-01-01T00:00:00+00:00";
  // Given as z, a and y, b but expected as a, z and b, y: metadata keys come out sorted, while the
  // report's own keys keep their fixed order.
  r.metadata = std::make_shared<const Value>(Value{{"z", 1}, {"a", {{"y", 2}, {"b", 3}}}});
  EXPECT_EQ(to_compact(to_json(r)),
            R"({"id":"ID","message":"m","stack":null,"errorType":null,"errorCode":null,"component":null,)"
            R"("action":null,"appVersion":"2.2.0","os":"linux","osVersion":"Linux","arch":"x86_64","locale":null,)"
            R"("profileId":null,"minecraftVersion":null,"modLoader":null,"logTail":null,"sessionId":null,)"
            R"("metadata":{"a":{"b":3,"y":2},"z":1},"occurredAt":"2025-01-01T00:00:00+00:00"})");
  // Missing metadata becomes an empty object, unlike the other unset fields, which become null.
  r.metadata.reset();
  EXPECT_EQ(to_json(r)["metadata"], Json::object());
}

TEST_F(ReporterTest, ReportContentsAndMetadataMerge) {
  // No context: nulls, the generated session id, an empty log tail.
  auto r = to_json(build_report("ID1", "Downloader", "downloadClientJar", "boom", {}));
  for (auto key : {"stack", "locale", "profileId", "minecraftVersion", "modLoader", "errorCode"})
    EXPECT_TRUE(r[key].is_null()) << key;
  EXPECT_EQ(r["id"], "ID1");
  EXPECT_EQ(r["component"], "Downloader");
  EXPECT_EQ(r["action"], "downloadClientJar");
  EXPECT_EQ(r["errorType"], std::string(kBackendErrorType));
  EXPECT_EQ(r["appVersion"], "2.2.0");
  EXPECT_EQ(r["os"], "linux");
  // There is no log file in this test. A built report then carries an empty string, whereas the
  // bare ErrorReport above gives null.
  EXPECT_EQ(r["logTail"], "");
  EXPECT_EQ(r["sessionId"], exception_session_id());
  // The fraction may be missing or have three, six or nine digits, and the UTC offset is written
  // as +00:00, not as Z.
  EXPECT_TRUE(std::regex_match(r["occurredAt"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?\+00:00)")))
      << r["occurredAt"];
  // Whether this process has a hardware snapshot depends on what ran before, so the expected keys
  // follow the actual state.
  const bool hw = commands::hardware::snapshot().has_value();
  std::vector<std::string> base_keys{"build_channel", "install_path_class"};
  // Inserted in second place because the keys are compared in sorted order: build_channel,
  // hardware, install_path_class.
  if (hw) base_keys.insert(base_keys.begin() + 1, "hardware");
  EXPECT_EQ(keys_of(r["metadata"]), base_keys);
  EXPECT_EQ(r["metadata"]["build_channel"], "stable");
  EXPECT_EQ(r["metadata"]["install_path_class"], "app_data");

  // A string becomes {"value": ...}; the overrides of the context win.
  ExceptionContext ctx;
  ctx.profile_id = "p1";
  ctx.minecraft_version = "1.20.1";
  ctx.mod_loader = "fabric";
  ctx.error_code = "E42";
  ctx.session_id = "given-session";
  ctx.channel = "beta";
  ctx.data_dir = "/tmp/game";
  ctx.set_metadata(Value("just text"));
  r = to_json(build_report("ID2", "Mods", "downloadMod", "m", ctx));
  EXPECT_EQ(r["profileId"], "p1");
  EXPECT_EQ(r["minecraftVersion"], "1.20.1");
  EXPECT_EQ(r["modLoader"], "fabric");
  EXPECT_EQ(r["errorCode"], "E42");
  EXPECT_EQ(r["sessionId"], "given-session");
  EXPECT_EQ(r["metadata"]["value"], "just text");
  EXPECT_EQ(r["metadata"]["build_channel"], "beta");
  EXPECT_EQ(r["metadata"]["install_path_class"], "temp");
  // "value" sorts after the built-in keys, so it has to be the last one.
  EXPECT_EQ(keys_of(r["metadata"]).back(), "value");

  // An object keeps its keys, but not its own build_channel; null is wrapped too.
  ::setenv("CORVALITH_BUILD_CHANNEL", " beta ", 1);
  ExceptionContext obj;
  // The caller's "mine" loses to the channel from the environment, which is trimmed from " beta "
  // to "beta".
  obj.set_metadata(Value{{"zeta", 1}, {"build_channel", "mine"}, {"connectivity", {{"signal", "network_ok"}}}});
  r = to_json(build_report("ID3", "Mods", "downloadMod", "m", obj));
  EXPECT_EQ(r["metadata"]["build_channel"], "beta");
  EXPECT_EQ(r["metadata"]["zeta"], 1);
  EXPECT_EQ(r["metadata"]["connectivity"]["signal"], "network_ok");
  auto k = keys_of(r["metadata"]);
  EXPECT_TRUE(std::is_sorted(k.begin(), k.end()));
  ExceptionContext null_meta;
  // Metadata explicitly set to null differs from metadata never set: it gives a "value" key
  // holding null, while the first report above had no such key.
  null_meta.set_metadata(Value(nullptr));
  r = to_json(build_report("ID4", "Mods", "x", "m", null_meta));
  EXPECT_TRUE(r["metadata"].contains("value"));
  EXPECT_TRUE(r["metadata"]["value"].is_null());

  // Once the snapshot is there, reports carry it. The cell is set at most once per process,
  // so a child process fills it and leaves this one's cell as it was.
  auto child = [] {
    // An inherited snapshot is kept and only an empty cell is filled; the check below compares
    // with whichever snapshot is there.
    if (!commands::hardware::snapshot()) commands::hardware::store_snapshot({"CPU X", 8});
    auto m = to_json(build_report("ID5", "Mods", "x", "m", {}))["metadata"];
    bool good = keys_of(m) == std::vector<std::string>{"build_channel", "hardware", "install_path_class"} &&
                m["hardware"] == Json(commands::hardware::to_report_json(*commands::hardware::snapshot()));
    // Leaves the child at once with the verdict as its exit code, without running the destructors
    // of test state inherited from the parent.
    std::_Exit(good ? 0 : 1);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

namespace {

// The maker's API on the loopback fixture server: answers POSTs to /api/exceptions with
// `status` and notes whether the caller already held the id when each one arrived.
class ApiServer {
 public:
  // env_ notes the old value before the body sets the loopback address. It is declared before
  // server_ and so destroyed after it, which means the variable is restored once the server is
  // gone.
  explicit ApiServer(int status) : env_("CORVALITH_API_URL", std::nullopt) {
    server_.handle("/api/exceptions", [this, status](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock l(m_);
      // The answer waits for the caller to hold the id: a report sent before its id was
      // returned would find it missing here, however the threads are scheduled.
      if (hold_) cv_.wait_for(l, 60s, [&] { return !id_.empty(); });
      // The three lists grow together under the lock, so equal indexes belong to the same post.
      bodies_.push_back(req.body);
      content_types_.push_back(req.get_header_value("Content-Type"));
      id_known_at_arrival_.push_back(!id_.empty());
      res.status = status;
      cv_.notify_all();
    });
    ::setenv("CORVALITH_API_URL", server_.base_url().c_str(), 1);
  }
  // Call this before the report is made; a post that arrives earlier is answered without waiting.
  void hold_until_caller_got_id() {
    std::lock_guard l(m_);
    hold_ = true;
  }
  // An empty id_ means the caller has none yet, so the id passed here must not be empty for a held
  // answer to go out.
  void caller_got(const std::string& id) {
    std::lock_guard l(m_);
    id_ = id;
    cv_.notify_all();
  }
  // A post is counted before its answer is sent, so this returning true doesn't mean the reporter
  // has seen the status. Tests of the outcome wait for its log line instead.
  bool wait_for_posts(size_t n) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, 60s, [&] { return bodies_.size() >= n; });
  }
  std::vector<std::string> bodies() {
    std::lock_guard l(m_);
    return bodies_;
  }
  std::vector<std::string> content_types() {
    std::lock_guard l(m_);
    return content_types_;
  }
  std::vector<bool> id_known_at_arrival() {
    std::lock_guard l(m_);
    return id_known_at_arrival_;
  }
  size_t requests() const { return server_.count("/api/exceptions"); }

 private:
  corvalith::testing::ScopedEnv env_;  // restores the variable afterwards
  corvalith::test::FixtureServer server_;
  std::mutex m_;
  std::condition_variable cv_;
  std::string id_;
  bool hold_ = false;
  std::vector<std::string> bodies_, content_types_;
  std::vector<bool> id_known_at_arrival_;
};

}  // namespace

TEST_F(ReporterTest, ReportIsPostedInTheBackground) {
  write_log("one\ntwo\n");
  ApiServer api(200);
  api.hold_until_caller_got_id();
  auto capture = std::make_shared<Capture>();
  // Added before the report, because the line checked at the end is written when the report is
  // made.
  log::add_sink(capture);

  ExceptionContext ctx;
  ctx.minecraft_version = "1.21";
  ctx.set_metadata(Value{{"download_url", "https://example.invalid/a.jar"}});
  auto id = report_exception("Downloader", "downloadClientJar", "Download failed: timeout", ctx);
  // Releases the held answer. Without this call the handler would wait out its full 60 seconds and
  // record that the id was unknown.
  api.caller_got(id);
  ASSERT_TRUE(api.wait_for_posts(1));
  EXPECT_TRUE(capture->wait_for("Exception " + id + " reported successfully"));
  // Detaches the sink before its lines are examined, so later log output doesn't reach it.
  log::clear_sinks();

  EXPECT_EQ(api.id_known_at_arrival(), std::vector<bool>{true});  // the id came first
  EXPECT_EQ(api.content_types().front(), "application/json");
  auto body = Json::parse(api.bodies().front());
  // Compares the order too, on the body as received, so the fixed key order must survive
  // serialising and sending.
  EXPECT_EQ(keys_of(body), (std::vector<std::string>{"id", "message", "stack", "errorType", "errorCode", "component",
                                                      "action", "appVersion", "os", "osVersion", "arch", "locale",
                                                      "profileId", "minecraftVersion", "modLoader", "logTail",
                                                      "sessionId", "metadata", "occurredAt"}));
  EXPECT_EQ(body["id"], id);
  EXPECT_EQ(body["message"], "Download failed: timeout");
  EXPECT_EQ(body["minecraftVersion"], "1.21");
  EXPECT_EQ(body["logTail"], "one\ntwo");
  EXPECT_EQ(body["sessionId"], exception_session_id());
  EXPECT_EQ(body["metadata"]["download_url"], "https://example.invalid/a.jar");

  auto lines = capture->lines();
  ASSERT_FALSE(lines.empty());
  // The first captured line is the local error entry, ahead of any line about sending, so the
  // problem is in the log even if the post fails.
  EXPECT_EQ(lines.front().first, log::Level::Error);
  EXPECT_EQ(lines.front().second, "[Exception " + id + "] Downloader - downloadClientJar: Download failed: timeout");
}

TEST_F(ReporterTest, AutomaticReportsAreScrubbedLikeTheTestReport) {
  const std::string home = (root_ / "home").string();
  // Three cases in one log: a path below home, sensitive launch arguments in quoted and bare form,
  // and a folder whose name merely begins like home and so must stay.
  write_log("[INFO] Java at " + home + "/.local/share/Corvalith/runtimes/java-21/bin/java\n"
            "[INFO] args \"--accessToken\" \"secret-token\" --uuid 1234\n"
            "[INFO] " + home + "x is another user's folder\n");
  ApiServer api(200);
  ExceptionContext ctx;
  ctx.set_metadata(Value{{"path", home + "/.corvalith/mods/a.jar"}, {"jwt", "eyJhbGciOi.eyJzdWIiOi.c2ln"}});
  report_exception("Mods", "downloadMod", "Failed to write " + home + "/.corvalith/mods/a.jar", ctx);
  ASSERT_TRUE(api.wait_for_posts(1));
  auto body = Json::parse(api.bodies().front());
  EXPECT_EQ(body["message"], "Failed to write ~/.corvalith/mods/a.jar");
  EXPECT_EQ(body["logTail"],
            "[INFO] Java at ~/.local/share/Corvalith/runtimes/java-21/bin/java\n"
            "[INFO] args \"--accessToken\" \"[REDACTED]\" --uuid [REDACTED]\n"
            "[INFO] " + home + "x is another user's folder");
  EXPECT_EQ(body["metadata"]["path"], "~/.corvalith/mods/a.jar");
  EXPECT_EQ(body["metadata"]["jwt"], "[REDACTED]");
  // Searches for home with a slash after it, because the third log line rightly keeps the same
  // text followed by "x".
  EXPECT_EQ(api.bodies().front().find(home + "/"), std::string::npos);
}

// A link in place of the launcher's log or of its logs folder (planted while the program
// runs): the report that leaves the machine carries nothing of what it points at.
TEST_F(ReporterTest, ALinkInPlaceOfTheLogIsNotReported) {
  const stdfs::path outside = root_ / "outside";
  stdfs::create_directories(outside);
  std::ofstream(outside / "corvalith.log") << "root:secret\n";
  write_log("own line\n");
  // Shows first that a regular log is read, so the empty results below come from the links and not
  // from a wrong path.
  EXPECT_EQ(launcher_log_tail(200), "own line");
  // The old file has to go first, since create_symlink fails when the name is already taken.
  stdfs::remove(log_file());
  stdfs::create_symlink(outside / "corvalith.log", log_file());
  EXPECT_EQ(launcher_log_tail(200), "");
  ApiServer api(200);
  report_exception("Mods", "downloadMod", "x");
  ASSERT_TRUE(api.wait_for_posts(1));
  EXPECT_EQ(api.bodies().front().find("secret"), std::string::npos) << api.bodies().front();

  // remove_all deletes the link itself and not its target, so outside/corvalith.log is still there
  // for the second half. This time the log is an ordinary file, reached through a linked folder.
  stdfs::remove_all(log_file().parent_path());
  stdfs::create_directory_symlink(outside, log_file().parent_path());
  EXPECT_EQ(launcher_log_tail(200), "");
}

TEST_F(ReporterTest, TwoReportsShareTheGeneratedSessionId) {
  ApiServer api(204);
  report_exception("Java", "extractRuntime", "a");
  report_exception("Launcher", "spawnGameProcess", "b \xff");  // not UTF-8: still a valid body
  ASSERT_TRUE(api.wait_for_posts(2));
  auto bodies = api.bodies();
  // Two background posts may arrive in either order, so the messages are compared as a set. The
  // single bad byte becomes one replacement character.
  std::set<std::string> messages{Json::parse(bodies[0])["message"], Json::parse(bodies[1])["message"]};
  EXPECT_EQ(messages, (std::set<std::string>{"a", "b \xEF\xBF\xBD"}));
  auto s1 = Json::parse(bodies[0])["sessionId"].get<std::string>();
  auto s2 = Json::parse(bodies[1])["sessionId"].get<std::string>();
  // Neither report was given a session id, so both must pick up the one generated for this run.
  EXPECT_EQ(s1, s2);
  EXPECT_TRUE(std::regex_match(s1, std::regex(R"(rs-\d{13}-[0-9a-f]{8})"))) << s1;
}

TEST_F(ReporterTest, AFailedPostIsLoggedAndNotRetried) {
  ApiServer api(500);
  auto capture = std::make_shared<Capture>();
  log::add_sink(capture);
  report_exception("Mods", "installFabric", "x");
  // This line is written after the answer came in, so the pause below starts once the first
  // attempt is over.
  EXPECT_TRUE(capture->wait_for("Exception report failed with status: 500 Internal Server Error"));
  std::this_thread::sleep_for(200ms);  // room for a retry that must not come
  log::clear_sinks();
  // Counted at the server, so a second attempt would show even if it logged nothing.
  EXPECT_EQ(api.requests(), 1u);
  for (const auto& [level, msg] : capture->lines())
    if (msg.rfind("Exception report failed", 0) == 0) EXPECT_EQ(level, log::Level::Debug);
}

TEST_F(ReporterTest, UnreachableApiIsLoggedQuietly) {
  ::setenv("CORVALITH_API_URL", "http://127.0.0.1:1", 1);
  auto capture = std::make_shared<Capture>();
  log::add_sink(capture);
  report_exception("Mods", "installFabric", "x");
  // Only the prefix is checked, since the rest would depend on how the connection failed.
  EXPECT_TRUE(capture->wait_for("Failed to report exception: "));
  log::clear_sinks();
}

TEST_F(ReporterTest, SetSessionIdCommand) {
  lib::Registry registry;
  bind(registry);
  const auto* entry = lib::find_command("set_exception_session_id");
  ASSERT_NE(entry, nullptr);
  // Takes the payload through argument reading and the registered handler, as a command call
  // would. Errors from either step come back as a failed result; the "{}" format keeps braces in
  // an error text from being read as placeholders.
  auto call = [&](const std::string& payload) -> Result<Json> {
    lib::Call c;
    c.name = entry->name;
    c.payload = payload;
    auto args = lib::read_args(*entry, c, registry);
    if (!args.ok()) return fail("{}", args.error());
    return (*registry.handler(entry->name))(*args, lib::CallContext{});
  };
  auto ok = call(R"({"sessionId":"  ui-session-1  "})");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_TRUE(ok->is_null());
  EXPECT_EQ(exception_session_id(), "ui-session-1");
  // In the raw string \t stays a JSON escape and becomes a real tab only when parsed, so this
  // covers mixed blanks. The command must report the setter's own error and leave the earlier id
  // in place.
  auto blank = call(R"({"sessionId":" \t "})");
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error(), "session_id cannot be empty");
  EXPECT_EQ(exception_session_id(), "ui-session-1");
}
