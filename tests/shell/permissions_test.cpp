/*
 * Checks who may call which command. The permission table lists the granted plugin commands,
 * `check_call` combines it with the caller's window and origin into a route, and `is_local_origin`
 * decides which addresses count as the application's own interface. A refusal carries the text the
 * page will see, so texts are compared exactly.
 */
#include <gtest/gtest.h>

#include <set>

#include "lib/dispatcher.h"
#include "shell/permissions.h"

namespace corvalith::shell {
namespace {

// The number of rows and of distinct names must agree, which rules out duplicates. A newly granted
// command means changing both numbers.
TEST(Permissions, TableHoldsTheGrantedCommandsForMainOnly) {
  const auto& table = permission_table();
  EXPECT_EQ(table.size(), 96u);
  std::set<std::string> names;
  for (const auto& [name, grants] : table) {
    names.insert(name);
    // Must stop the test on failure, because the next lines read the first grant.
    ASSERT_EQ(grants.size(), 1u) << name;
    EXPECT_EQ(grants[0].window, "main");
    EXPECT_TRUE(grants[0].local_only);
  }
  EXPECT_EQ(names.size(), 96u);  // no duplicates
  for (const char* used : {"plugin:app|version", "plugin:dialog|open", "plugin:event|listen",
                           "plugin:event|unlisten", "plugin:log|log", "plugin:updater|check",
                           "plugin:updater|download_and_install", "plugin:process|restart"})
    EXPECT_TRUE(names.count(used)) << used;
}

TEST(Permissions, OutcomesOfCalls) {
  // The callers differ from the first in one respect each: a remote origin, or another window.
  // Both lose `plugin:app|version`, which the table grants to the local main window.
  const Caller main_local{"main", "corvalith://localhost", true};
  const Caller main_remote{"main", "https://login.live.com", false};
  const Caller oauth_local{"oauth", "corvalith://localhost", true};
  struct Case {
    const char* name;
    Caller caller;
    Route route;
    std::string text;
  } cases[] = {
      {"plugin:log|log", main_local, Route::Plugin, ""},
      {"plugin:window|is_maximized", main_local, Route::Plugin, ""},
      {"plugin:dialog|open", main_local, Route::Plugin, ""},
      {"plugin:dialog|message", main_local, Route::Refused, "Command plugin:dialog|message not allowed by ACL"},
      {"plugin:dialog|confirm", main_local, Route::Refused, "Command plugin:dialog|confirm not allowed by ACL"},
      {"plugin:window|close", main_local, Route::Refused, "Command plugin:window|close not allowed by ACL"},
      {"plugin:window|minimize", main_local, Route::Refused, "Command plugin:window|minimize not allowed by ACL"},
      {"plugin:window|set_title", main_local, Route::Refused, "Command plugin:window|set_title not allowed by ACL"},
      {"plugin:window|start_dragging", main_local, Route::Refused, "Command plugin:window|start_dragging not allowed by ACL"},
      {"plugin:nosuch|thing", main_local, Route::Refused, "Command plugin:nosuch|thing not allowed by ACL"},
      {"plugin:app|version", oauth_local, Route::Refused, "Command plugin:app|version not allowed by ACL"},
      {"plugin:app|version", main_remote, Route::Refused, "Command plugin:app|version not allowed by ACL"},
      {"get_settings", main_remote, Route::Refused, "Command get_settings not allowed by ACL"},
      {"get_settings", main_local, Route::Own, ""},
      {"clear_all_profiles", main_local, Route::Own, ""},  // the dispatcher answers not found
  };
  // Commands without the `plugin:` prefix are not looked up by name here: from the local main
  // window even an unknown one is routed as `Own`, while a remote page is refused `get_settings`.
  for (const auto& c : cases) {
    const Decision d = check_call(c.name, c.caller);
    EXPECT_EQ(d.route, c.route) << c.name << " from " << c.caller.window_label;
    EXPECT_EQ(d.text, c.text) << c.name;
  }
  EXPECT_EQ(lib::not_found_text("clear_all_profiles"), "Command clear_all_profiles not found");
  EXPECT_EQ(plugin_not_found_text("updater"), "plugin updater not found");
}

// Comparing only the start of the address would let in `localhost.evil.example`, so the host must
// end where the origin ends; a port makes it a different origin too. The optional second argument
// names one more origin, under the same rule: port 40001 begins with 4000 but does not match it.
TEST(Permissions, LocalOriginIsTheInterfaceSchemeOnly) {
  EXPECT_TRUE(is_local_origin("corvalith://localhost/index.html"));
  EXPECT_TRUE(is_local_origin("corvalith://localhost"));
  EXPECT_TRUE(is_local_origin("corvalith://localhost/?x#y"));
  EXPECT_FALSE(is_local_origin("corvalith://localhost.evil.example/"));
  EXPECT_FALSE(is_local_origin("corvalith://localhost:8080/"));
  EXPECT_FALSE(is_local_origin("https://localhost/"));
  EXPECT_FALSE(is_local_origin("about:blank"));
  EXPECT_TRUE(is_local_origin("http://127.0.0.1:4000/x", "http://127.0.0.1:4000"));
  EXPECT_FALSE(is_local_origin("http://127.0.0.1:40001/x", "http://127.0.0.1:4000"));
}

}  // namespace
}  // namespace corvalith::shell
