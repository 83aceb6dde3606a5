/*
 * Exercises command dispatch from a payload to its JSON answer, without the program around it. The
 * command table supplies names, kinds and argument lists; a registry supplies the handlers and the
 * checks for record-like arguments; dispatch joins the two and replies through the call's respond
 * callback. Many cases go through call, which turns that callback into an Outcome to wait for, and
 * use echo_registry, whose handlers send back the arguments they received, so that a test sees
 * just what the argument reader let through. Tests about failing or asynchronous handlers bind
 * their own.
 */
#include "lib/dispatcher.h"

#include <gtest/gtest.h>
#include <mutex>
#include <condition_variable>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "app/bindings.h"
#include "support/deadline.h"

namespace corvalith::lib {
namespace {

// What came of one dispatch. The default value, with handled false, stands for a name that
// dispatch turned down; a refused argument or a failed handler still counts as handled, with ok
// false and the error text as JSON.
struct Outcome {
  bool handled = false;
  bool ok = false;
  std::string json;
  bool answered_on_caller = false;
};

// Dispatches one call and blocks until its answer arrives, whichever thread gives it. The promise
// is shared with the callback because a task may still answer after the wait below has given up
// and this function has returned.
Outcome call(const Registry& registry, std::string name, std::variant<std::string, std::vector<uint8_t>> payload) {
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto future = promise->get_future();
  const auto caller = std::this_thread::get_id();
  Call c;
  c.name = std::move(name);
  c.payload = std::move(payload);
  // The thread is compared inside the callback, the only place where the answering thread can be
  // seen. A second answer would make set_value throw, so this helper suits calls that answer once.
  c.respond = [promise, caller](bool ok, std::string json) {
    promise->set_value(Outcome{true, ok, std::move(json), std::this_thread::get_id() == caller});
  };
  // When dispatch returns false the callback is not run, so waiting on the future would only use
  // up the whole minute.
  if (!dispatch(std::move(c), registry)) return Outcome{};
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "no answer";
    return Outcome{true, false, "timeout"};
  }
  return future.get();
}

// Every command answers its read arguments, except two kept for the cases below; the
// arguments are checked as the program checks them.
Registry echo_registry() {
  Registry r;
  app::bind_arg_checks(r);
  for (const auto& e : command_table()) {
    if (e.name == "kill_game") continue;  // left unbound
    if (e.name == "clear_mods") {
      // A null result, to show that a handler with nothing to return is answered with the text
      // null and not with an empty one.
      r.bind(e.name, [](const Args&, const CallContext&) -> Result<Json> { return Json(); });
      continue;
    }
    // The handler keeps a reference to its table entry, so the table has to outlive the registry.
    r.bind(e.name, [&e](const Args& a, const CallContext&) -> Result<Json> {
      Json out = Json::object();
      // Walking the table's list and not the payload drops keys the command does not declare and
      // fixes their order. An optional argument given as null counts as not given, so
      // {"forceRedownload":null} echoes {}, while a null body of post_api is a value and stays.
      for (const auto& spec : e.args)
        if (a.has(spec.key)) out[std::string(spec.key)] = a.json(spec.key);
      return out;
    });
  }
  return r;
}

TEST(CommandTable, NamesKindsAndTasks) {
  const auto& table = command_table();
  std::set<std::string_view> names, tasks;
  size_t at_once = 0;
  for (const auto& e : table) {
    names.insert(e.name);
    if (e.kind == Kind::Task) tasks.insert(e.name);
    else ++at_once;
  }
  EXPECT_EQ(table.size(), 122u);
  // The set is as large as the table, so no name occurs twice.
  EXPECT_EQ(names.size(), 122u);
  // Together with the 42 tasks below this makes up the 122 entries.
  EXPECT_EQ(at_once, 80u);
  const std::set<std::string_view> expected_tasks = {
      "authenticate_minecraft", "authenticate_xbox_live", "authenticate_xsts", "check_mod_version_support",
      "download_version", "end_session", "exchange_code_for_tokens", "fetch_api", "fetch_minecraft_profile",
      "fetch_remote_bytes", "get_fabric_loader_version", "get_fabric_status", "get_java_path",
      "get_mod_compatibility", "get_mod_dependencies", "get_version_manifest", "install_custom_mod",
      "install_fabric", "install_forge", "install_hud_mod", "install_manual_mod", "install_mod_preset",
      "install_neoforge", "launch_game", "open_oauth_webview", "ping_minecraft_server", "post_api",
      "read_file_bytes", "refresh_microsoft_tokens", "repair_profile_integrity", "run_network_diagnostics",
      "search_modrinth_mods", "send_heartbeat", "send_test_exception", "setup_bundled_java",
      "setup_bundled_java_8", "setup_bundled_neoforge_jdk", "setup_bundled_neoforge_jdk21", "show_file_dialog",
      "sync_hud_mods", "test_java_launch", "update_fabric_components"};
  // Guards the list above: a name typed twice would vanish in the set and leave fewer than 42.
  EXPECT_EQ(expected_tasks.size(), 42u);
  // Comparing the names and not just their number also catches two commands that swapped kinds.
  EXPECT_EQ(tasks, expected_tasks);
  for (const auto& e : table)
    for (char c : e.name) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') << e.name;
}

// Writes a command's argument list as one line, in table order, with a question mark after the
// type of an optional one: an optional u16 named serverPort becomes "serverPort u16?". A command
// without arguments gives an empty text, an unknown one "missing", so the two can't be confused.
std::string signature(std::string_view name) {
  const CommandEntry* e = find_command(name);
  if (!e) return "missing";
  // Indexed by the number of the ArgType, so the texts must stand in the order of its enumerators,
  // and a type added there needs its text at the same position here.
  static const char* kTypes[] = {"text", "flag", "u16", "u32", "u64", "Settings", "AccountsData",
                                 "account type", "FileFilter list", "PartnerServerInfo list", "JSON value"};
  std::string out;
  for (const auto& a : e->args) {
    if (!out.empty()) out += ", ";
    out += std::string(a.key) + " " + kTypes[static_cast<int>(a.type)] + (a.optional ? "?" : "");
  }
  return out;
}

// The order within each text matters as well as the types: arguments are read in that order, and
// the first one that fails is the one the refusal names.
TEST(CommandTable, ArgumentsOfSomeCommands) {
  EXPECT_EQ(signature("launch_game"),
            "profileId text, version text, javaPath text, memory u32, modLoader text?, serverAddress text?, "
            "serverPort u16?, partners PartnerServerInfo list");
  EXPECT_EQ(signature("create_profile"),
            "name text, accountId text, version text, javaPath text?, memory u32?, modLoader text?, modPreset text?");
  EXPECT_EQ(signature("update_profile"),
            "id text, name text?, accountId text?, version text?, javaPath text?, memory u32?, modLoader text?, "
            "modPreset text?");
  EXPECT_EQ(signature("get_game_log"), "profileId text?, position u64");
  EXPECT_EQ(signature("search_modrinth_mods"),
            "query text, minecraftVersion text, loader text?, limit u32?, offset u32?");
  EXPECT_EQ(signature("post_api"), "url text, body JSON value");
  EXPECT_EQ(signature("add_account"), "accountType account type, username text?");
  EXPECT_EQ(signature("save_settings"), "settings Settings");
  EXPECT_EQ(signature("show_file_dialog"), "title text, filters FileFilter list");
  EXPECT_EQ(signature("get_profiles"), "");
  EXPECT_EQ(find_command("clear_all_profiles"), nullptr);
}

// One payload and the answer it must get. The payload is raw text and not a Json value, because
// repeated keys, 4096.0 as against 4096, and broken escapes have to reach the reader as written.
struct ArgCase {
  std::string_view name;
  std::string payload;
  bool ok;
  std::string answer;  // compact JSON of the value or of the rejection text
};

// The first required members of launch_game without braces, so that a case can put its own members
// behind them and the expected echo can reuse the same text.
constexpr std::string_view kLaunch =
    R"("profileId":"p","version":"1.20.1","javaPath":"auto","memory":4096)";

TEST(Dispatcher, ReadsArgumentsOrRefusesWithTheReadersText) {
  const Registry r = echo_registry();
  // Left open on purpose: each case adds its remaining members and the closing brace.
  const std::string launch = "{" + std::string(kLaunch);
  // The number cases sit on the edges of their types. 4294967295 is the largest u32 and 65535 the
  // largest u16; one more is an integer of the wrong value. 18446744073709551615 is the largest
  // u64, but one more no longer fits an integer at all and is read as floating point, which is why
  // that refusal speaks of the type and not of the value. 4096.0 and 4e3 are refused although they
  // are whole numbers, since only the written form counts.
  const std::vector<ArgCase> cases = {
      {"delete_profile", "{}", false,
       R"("invalid args `id` for command `delete_profile`: command delete_profile missing required key id")"},
      {"delete_profile", R"({"id":null})", false,
       R"("invalid args `id` for command `delete_profile`: invalid type: null, expected a string")"},
      {"delete_profile", R"({"id":"x","debug":true})", true, R"({"id":"x"})"},
      {"delete_profile", R"({"Id":"x"})", false,
       R"("invalid args `id` for command `delete_profile`: command delete_profile missing required key id")"},
      {"delete_profile", R"({"id":"a","id":"b"})", true, R"({"id":"b"})"},
      // A payload that is not an object has no keys.
      {"get_profiles", "[1,2]", true, "{}"},
      {"delete_profile", R"(["x"])", false,
       R"("invalid args `id` for command `delete_profile`: command delete_profile missing required key id")"},
      {"create_profile", R"({"name":"n","accountId":"a","version":"v","javaPath":null})", true,
       R"({"name":"n","accountId":"a","version":"v"})"},
      {"create_profile", R"({"accountId":"a","version":"v"})", false,
       R"("invalid args `name` for command `create_profile`: command create_profile missing required key name")"},
      {"create_profile", R"({"name":"n","accountId":"a","version":"v","memory":"2048"})", false,
       R"("invalid args `memory` for command `create_profile`: invalid type: string \"2048\", expected u32")"},
      {"create_profile", R"({"name":"n","accountId":"a","version":"v","memory":4294967295})", true,
       R"({"name":"n","accountId":"a","version":"v","memory":4294967295})"},
      {"create_profile", R"({"name":"n","accountId":"a","version":"v","memory":4294967296})", false,
       R"("invalid args `memory` for command `create_profile`: invalid value: integer `4294967296`, expected u32")"},
      {"create_profile", R"({"name":"n","accountId":"a","version":"v","memory":4096.0})", false,
       R"("invalid args `memory` for command `create_profile`: invalid type: floating point `4096.0`, expected u32")"},
      {"create_profile", R"({"name":"n","accountId":"a","version":"v","memory":4e3})", false,
       R"("invalid args `memory` for command `create_profile`: invalid type: floating point `4000.0`, expected u32")"},
      {"launch_game", launch + R"(,"serverPort":65535,"partners":[]})", true,
       "{" + std::string(kLaunch) + R"(,"serverPort":65535,"partners":[]})"},
      {"launch_game", launch + R"(,"serverPort":65536,"partners":[]})", false,
       R"("invalid args `serverPort` for command `launch_game`: invalid value: integer `65536`, expected u16")"},
      {"launch_game", R"({"profileId":"p","version":"v","javaPath":"auto","memory":-1,"partners":[]})", false,
       R"("invalid args `memory` for command `launch_game`: invalid value: integer `-1`, expected u32")"},
      {"launch_game", launch + "}", false,
       R"("invalid args `partners` for command `launch_game`: command launch_game missing required key partners")"},
      {"launch_game", R"({"version":"v","partners":[]})", false,
       R"("invalid args `profileId` for command `launch_game`: command launch_game missing required key profileId")"},
      {"launch_game", launch + R"(,"partners":[{"name":"s","ip":"h","port":25565,"x":1}]})", true,
       "{" + std::string(kLaunch) + R"(,"partners":[{"name":"s","ip":"h","port":25565,"x":1}]})"},
      {"launch_game", launch + R"(,"partners":[{"name":"s","ip":"h"}]})", false,
       R"("invalid args `partners` for command `launch_game`: missing field `port`")"},
      {"launch_game", launch + R"(,"partners":[{"name":"s","ip":"h","port":null}]})", false,
       R"("invalid args `partners` for command `launch_game`: invalid type: null, expected u16")"},
      {"launch_game", launch + R"(,"partners":{}})", false,
       R"("invalid args `partners` for command `launch_game`: invalid type: map, expected a sequence")"},
      {"get_game_log", R"({"position":18446744073709551615})", true, R"({"position":18446744073709551615})"},
      {"get_game_log", R"({"position":18446744073709551616})", false,
       R"("invalid args `position` for command `get_game_log`: invalid type: floating point `18446744073709552000.0`, expected u64")"},
      {"get_game_log", R"({"profileId":"p"})", false,
       R"("invalid args `position` for command `get_game_log`: command get_game_log missing required key position")"},
      {"search_modrinth_mods", R"({"query":"q","minecraftVersion":"1.20","limit":20.0})", false,
       R"("invalid args `limit` for command `search_modrinth_mods`: invalid type: floating point `20.0`, expected u32")"},
      {"search_modrinth_mods", R"({"query":"q","minecraftVersion":"1.20","limit":null})", true,
       R"({"query":"q","minecraftVersion":"1.20"})"},
      {"add_account", R"({"accountType":"microsoft"})", false,
       R"("invalid args `accountType` for command `add_account`: unknown variant `microsoft`, expected `MICROSOFT` or `OFFLINE`")"},
      {"add_account", R"({"accountType":"MICROSOFT"})", true, R"({"accountType":"MICROSOFT"})"},
      {"add_account", R"({"accountType":{"OFFLINE":null},"username":"Steve"})", true,
       R"({"accountType":"OFFLINE","username":"Steve"})"},
      {"add_account", R"({"accountType":1})", false,
       R"("invalid args `accountType` for command `add_account`: invalid type: integer `1`, expected string or map")"},
      {"setup_bundled_java", R"({"forceRedownload":"true"})", false,
       R"("invalid args `forceRedownload` for command `setup_bundled_java`: invalid type: string \"true\", expected a boolean")"},
      {"setup_bundled_java", "{}", true, "{}"},
      {"setup_bundled_java", R"({"forceRedownload":null})", true, "{}"},
      {"setup_bundled_java", R"({"forceRedownload":false})", true, R"({"forceRedownload":false})"},
      {"post_api", R"({"url":"u","body":null})", true, R"({"url":"u","body":null})"},
      {"post_api", R"({"url":"u","body":[1,{"a":2.5}]})", true, R"({"url":"u","body":[1,{"a":2.5}]})"},
      {"post_api", R"({"url":"u"})", false,
       R"("invalid args `body` for command `post_api`: command post_api missing required key body")"},
      {"show_file_dialog", R"({"title":"t","filters":[{"name":"PNG","extensions":["png",1]}]})", false,
       R"("invalid args `filters` for command `show_file_dialog`: invalid type: integer `1`, expected a string")"},
      // A key given twice: refused by the settings, accounts and partner records, the last
      // value kept elsewhere.
      {"save_settings", R"({"settings":{"javaPath":"a","javaPath":"b"}})", false,
       R"("invalid args `settings` for command `save_settings`: duplicate field `javaPath`")"},
      {"save_accounts", R"({"accountsData":{"accounts":[],"accounts":[]}})", false,
       R"("invalid args `accountsData` for command `save_accounts`: duplicate field `accounts`")"},
      {"launch_game", launch + R"(,"partners":[{"name":"s","ip":"h","port":1,"port":2}]})", false,
       R"("invalid args `partners` for command `launch_game`: duplicate field `port`")"},
      {"show_file_dialog", R"({"title":"t","filters":[{"name":"a","extensions":[],"name":"b"}]})", true,
       R"({"title":"t","filters":[{"name":"b","extensions":[]}]})"},
      {"add_account", R"({"accountType":{"OFFLINE":null,"OFFLINE":null}})", true, R"({"accountType":"OFFLINE"})"},
      {"post_api", R"({"url":"u","body":{"a":1,"b":2,"a":3}})", true, R"({"url":"u","body":{"a":3,"b":2}})"},
      {"kill_game", "{}", false, R"("Command kill_game is not built yet")"},
      {"clear_mods", "{}", true, "null"},
      {"get_hardware_metadata", R"({"anything":1})", true, "{}"},
  };
  for (const auto& c : cases) {
    // Refusals take the same road as results: a task whose arguments are wrong is also answered
    // away from the calling thread, so the thread check below holds for the failing cases too.
    Outcome o = call(r, std::string(c.name), c.payload);
    // Holds for kill_game as well: a command that is in the table but has no handler is answered
    // with a refusal, unlike an unknown name, which dispatch returns as false.
    EXPECT_TRUE(o.handled) << c.name;
    EXPECT_EQ(o.ok, c.ok) << c.name << " " << c.payload;
    EXPECT_EQ(o.json, c.answer) << c.name << " " << c.payload;
    // Tasks answer from the runtime, the others on the calling thread.
    EXPECT_EQ(o.answered_on_caller, find_command(c.name)->kind == Kind::AtOnce) << c.name;
  }
}

// 300,000 keys in a record argument and in a JSON value: about a second here, minutes
// when every key was looked for among those before it. The bound is only for that form.
TEST(Dispatcher, ArgumentsOfManyKeysAreReadInLinearTime) {
  static const Registry r = echo_registry();  // outlives the work of a run that fails
  std::string many;
  // Each member starts with a comma, giving ,"x0":0,"x1":1 and so on, so the text can only follow
  // a member that is already there.
  for (int i = 0; i < 300'000; ++i) many += fmt::format(",\"x{}\":{}", i, i);
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"save_settings", R"({"settings":{"javaPath":"j","defaultMemory":1,"closeOnLaunch":false,)"
                        R"("gameDirectory":"g","showSnapshots":false)" + many + "}}"},
      {"post_api", R"({"url":"u","body":{"a":0)" + many + "}}"},
  };
  // Shared with the work, which also copies the calls, because a run that passes its limit may go
  // on after this test has returned.
  auto heads = std::make_shared<std::vector<std::string>>();
  ASSERT_TRUE(test::finishes_within([calls, heads] {
    for (const auto& [name, payload] : calls) {
      auto answer = std::make_shared<std::promise<std::string>>();
      Call c;
      c.name = name;
      c.payload = payload;
      // Forty characters are enough to tell a result from a refusal, and keep a failure from
      // printing megabytes.
      c.respond = [answer](bool ok, std::string json) { answer->set_value((ok ? "ok " : "refused ") + json.substr(0, 40)); };
      dispatch(std::move(c), r);
      // Waiting here runs the calls one after the other, so the heads come in the order of the
      // calls and only one thread writes the vector.
      heads->push_back(answer->get_future().get());
    }
  }, std::chrono::seconds(120)));
  EXPECT_EQ(*heads, (std::vector<std::string>{R"(ok {"settings":{"javaPath":"j","defaultMemo)",
                                              R"(ok {"url":"u","body":{"a":0,"x0":0,"x1":1,")"}));
}

// The record, list and enumeration checks come from the registry alone: one replaced there
// refuses, or reshapes, every argument of its type.
TEST(Dispatcher, ArgumentChecksComeFromTheRegistry) {
  Registry r = echo_registry();
  // Takes the place of the check that echo_registry had bound for this type; an empty filter list,
  // which needs no refusal of its own, is now turned down with this text.
  r.set_arg_check(ArgType::FileFilters, [](const jr::NodePtr&) -> Result<jr::NodePtr> { return fail("no filters here"); });
  // Swaps whatever was given for an empty list. The object passed below would be refused by the
  // usual check as a map where a sequence is expected, so its success shows that the usual check
  // no longer runs.
  r.set_arg_check(ArgType::PartnerServers, [](const jr::NodePtr&) -> Result<jr::NodePtr> { return jr::from_json(Json::array()); });
  Outcome o = call(r, "show_file_dialog", R"({"title":"t","filters":[]})");
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.json, R"("invalid args `filters` for command `show_file_dialog`: no filters here")");
  o = call(r, "launch_game", "{" + std::string(kLaunch) + R"(,"partners":{"not":"a list"}})");
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.json, "{" + std::string(kLaunch) + R"(,"partners":[]})");
}

TEST(Dispatcher, BytesPayloadIsRefusedForTheFirstKey) {
  const Registry r = echo_registry();
  // The missing keys are not reported one by one: name comes first in the list of create_profile,
  // so the refusal names it and stops there.
  Outcome o = call(r, "create_profile", std::vector<uint8_t>{1, 2, 3});
  EXPECT_FALSE(o.ok);
  EXPECT_EQ(o.json,
            "\"invalid args `name` for command `create_profile`: command create_profile expected a value for key "
            "name but the IPC call used a bytes payload\"");
  // A command without keys never looks at the payload.
  o = call(r, "get_profiles", std::vector<uint8_t>{1});
  EXPECT_TRUE(o.ok);
  EXPECT_EQ(o.json, "{}");
}

TEST(Dispatcher, NamesMatchExactly) {
  const Registry r = echo_registry();
  // A different case, a trailing space, a name not in the table and an empty one: the lookup
  // neither folds nor trims.
  for (std::string name : {"Get_Profiles", "get_profiles ", "clear_all_profiles", ""}) {
    bool answered = false;
    Call c;
    c.name = name;
    c.respond = [&](bool, std::string) { answered = true; };
    // For an unknown name dispatch returns false and leaves the callback alone, so the caller has
    // to answer, for which not_found_text gives the words.
    EXPECT_FALSE(dispatch(std::move(c), r)) << name;
    EXPECT_FALSE(answered);
  }
  EXPECT_EQ(not_found_text("Get_Profiles"), "Command Get_Profiles not found");
  // Two spaces before "not": the name is quoted as it came, with its own trailing space.
  EXPECT_EQ(not_found_text("get_profiles "), "Command get_profiles  not found");
}

TEST(Dispatcher, HandlerErrorsPassUnchanged) {
  // A bare registry will do here, as a plain text argument is read without any bound check.
  Registry r;
  r.bind("delete_profile", [](const Args& a, const CallContext&) -> Result<Json> {
    return fail("Profile not found: {}", a.text("id"));
  });
  Outcome o = call(r, "delete_profile", std::string(R"({"id":"a\"b"})"));
  EXPECT_FALSE(o.ok);
  // The payload's a\"b is the text a"b for the handler, and its quote is escaped again when the
  // error is written as a JSON string.
  EXPECT_EQ(o.json, R"("Profile not found: a\"b")");
}

TEST(Dispatcher, AHandlerThatThrowsStillAnswersOnce) {
  // Three kinds of throw: an ordinary exception, a failed allocation, and an int, which has no
  // what() to quote and so gets the fixed words "unknown exception".
  Registry r;
  r.bind("delete_profile", [](const Args&, const CallContext&) -> Result<Json> { throw std::runtime_error("boom"); });
  r.bind("read_file_bytes", [](const Args&, const CallContext&) -> Result<Json> { throw std::bad_alloc(); });
  r.bind_text("fetch_remote_bytes", [](const Args&, const CallContext&) -> Result<std::string> { throw 42; });
  const std::pair<const char*, std::string> cases[] = {
      {"delete_profile", R"("Command delete_profile failed: boom")"},              // at once
      {"read_file_bytes", R"("Command read_file_bytes failed: std::bad_alloc")"},  // a task
      {"fetch_remote_bytes", R"("Command fetch_remote_bytes failed: unknown exception")"},
  };
  for (const auto& [name, text] : cases) {
    // One payload serves the three commands, since each reads its own key and ignores the others.
    Outcome o = call(r, name, std::string(R"({"id":"x","path":"p","url":"u"})"));
    EXPECT_FALSE(o.ok) << name;
    EXPECT_EQ(o.json, text);
  }
  // The pools go on working after it.
  EXPECT_EQ(call(r, "read_file_bytes", std::string("{}")).json,
            R"("invalid args `path` for command `read_file_bytes`: command read_file_bytes missing required key path")");
}

// An asynchronous handler answers through its reply, from any thread, exactly once: a second
// answer is dropped, a reply that is let go unanswered still answers, and a throw answers.
TEST(Dispatcher, AnAsynchronousHandlerAnswersOnceWhateverItDoes) {
  Registry r;
  r.bind_async("setup_bundled_java", [](const Args&, const CallContext&, Reply reply) {
    // The thread holds its own copy of the reply, as the handler returns, and its parameter ends,
    // before the answer is given.
    std::thread([reply] {
      reply(Json("/java/bin/java"));
      reply(fail("too late"));
    }).detach();
  });
  r.bind_async("setup_bundled_java_8", [](const Args&, const CallContext&, Reply reply) {
    // The last copy of the reply dies with this thread, and that is what sets off the "ended
    // without an answer" text.
    std::thread([reply] { (void)reply; }).detach();  // the work is dropped without an answer
  });
  // The unwinding lets go of the reply too, yet the expected answer is the one naming "boom": the
  // throw must win over the text for a dropped reply, and only one of them may be sent.
  r.bind_async("setup_bundled_neoforge_jdk", [](const Args&, const CallContext&, Reply) { throw std::runtime_error("boom"); });
  const std::pair<const char*, std::string> cases[] = {
      {"setup_bundled_java", R"("/java/bin/java")"},
      {"setup_bundled_java_8", R"("Command setup_bundled_java_8 failed: the task ended without an answer")"},
      {"setup_bundled_neoforge_jdk", R"("Command setup_bundled_neoforge_jdk failed: boom")"},
  };
  for (const auto& [name, text] : cases) {
    std::mutex mu;
    std::condition_variable cv;
    // Answers are collected in a list and not in a promise, so that a second one shows up as an
    // extra entry in the comparison below.
    std::vector<std::string> answers;
    Call c;
    c.name = name;
    c.respond = [&](bool, std::string json) {
      std::lock_guard lock(mu);
      answers.push_back(std::move(json));
      cv.notify_all();
    };
    ASSERT_TRUE(dispatch(std::move(c), r));
    std::unique_lock lock(mu);
    // The condition is tested before the first wait, so an answer given while dispatch was still
    // running isn't missed.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return !answers.empty(); })) << name;
    // The callback needs this mutex; with it held during the pause a second answer would be stuck
    // and go unnoticed.
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // room for a wrong second answer
    lock.lock();
    EXPECT_EQ(answers, std::vector<std::string>{text}) << name;
  }
}

TEST(Dispatcher, BrokenTextAndNulAreRefusedForTheirArgument) {
  const Registry r = echo_registry();
  const std::string unicode = "invalid Unicode in a string (a lone surrogate or bytes that are not UTF-8)";
  // Builds the refusal as the dispatcher sends it, as compact JSON, for a given argument and
  // command.
  auto refused = [&](const char* key, const char* command) {
    return to_compact(Json(fmt::format("invalid args `{}` for command `{}`: {}", key, command, unicode)));
  };
  const std::vector<ArgCase> cases = {
      {"delete_profile", R"({"id":"a\ud800b"})", false, refused("id", "delete_profile")},
      {"delete_profile", R"({"id":"\udc00"})", false, refused("id", "delete_profile")},
      {"delete_profile", "{\"id\":\"a\xff\"}", false, refused("id", "delete_profile")},
      {"post_api", R"({"url":"u","body":{"deep":["\ud83d"]}})", false, refused("body", "post_api")},
      // A whole pair is a character; a member no argument reads is ignored as ever.
      {"delete_profile", R"({"id":"\ud83d\ude00"})", true, "{\"id\":\"\xF0\x9F\x98\x80\"}"},
      {"delete_profile", R"({"id":"x","debug":"\ud800"})", true, R"({"id":"x"})"},
      {"read_file_bytes", R"({"path":"a.txt\u0000.png"})", false,
       R"("invalid args `path` for command `read_file_bytes`: a text holding NUL is not allowed")"},
      {"open_folder", R"({"path":"a\u0000"})", false,
       R"("invalid args `path` for command `open_folder`: a text holding NUL is not allowed")"},
  };
  for (const auto& c : cases) {
    Outcome o = call(r, std::string(c.name), c.payload);
    EXPECT_EQ(o.ok, c.ok) << c.payload;
    EXPECT_EQ(o.json, c.answer) << c.payload;
  }
}

TEST(Dispatcher, EchoedValuesAreCut) {
  const std::string huge(1 << 20, 'A');
  const Registry r = echo_registry();
  Outcome o = call(r, "create_profile",
                   Json{{"name", "n"}, {"accountId", "a"}, {"version", "v"}, {"memory", huge}}.dump());
  // A value quoted in a type error keeps its first 100 characters, with the ellipsis inside the
  // quotes, so the mebibyte sent here is not sent back.
  const std::string clipped = "\"" + std::string(100, 'A') + "…\"";
  EXPECT_EQ(Json::parse(o.json).get<std::string>(),
            "invalid args `memory` for command `create_profile`: invalid type: string " + clipped + ", expected u32");

  // The second half is about a text the handler made itself, where the reader's cut of a quoted
  // value does not apply and the limit on the whole rejection has to.
  Registry echoing;
  echoing.bind("delete_profile", [](const Args& a, const CallContext&) -> Result<Json> {
    return fail("Profile not found: {} (looked in {})", a.text("id"), "profiles.json");
  });
  o = call(echoing, "delete_profile", Json{{"id", huge}}.dump());
  const std::string text = Json::parse(o.json).get<std::string>();
  // The 8 bytes over the limit leave room for the cut mark: the ellipsis takes three bytes in
  // UTF-8 and the spaces around it two.
  EXPECT_LE(text.size(), kMaxRejectionBytes + 8);
  EXPECT_TRUE(text.starts_with("Profile not found: AAAA")) << text.substr(0, 40);
  // The cut falls in the middle, so both the start of the message and the words after the long
  // value stay readable.
  EXPECT_TRUE(text.ends_with("AAAA (looked in profiles.json)"));
  EXPECT_NE(text.find("A … A"), std::string::npos);
}

}  // namespace
}  // namespace corvalith::lib
