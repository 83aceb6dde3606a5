// Long arguments from the page reach the log only cut: a page that sends thousands of calls
// with 100 kB arguments cannot fill the log file with them.
#include <gtest/gtest.h>

#include "app/bindings.h"
#include "commands/loaders/loader_support.h"
#include "commands/mods/mod_support.h"
#include "lib/command.h"
#include "support/dispatch.h"
#include "support/log_capture.h"
#include "test_env.h"

namespace corvalith::app {
namespace {

// Nothing here looks at what a call answers, just at the log lines it leaves, so a failing request
// serves as well as a successful one.
TEST(ArgumentEcho, LongTextArgumentsAreLoggedCut) {
  testing::TempDir home;
  testing::ScopedEnv h("HOME", home.path().string()), data("XDG_DATA_HOME", (home.path() / "data").string());
  // Every service on a closed loopback port: each request fails at once, nothing leaves.
  testing::ScopedEnv api("CORVALITH_API_URL", "http://127.0.0.1:1"),
      modrinth("CORVALITH_MODRINTH_API_URL", "http://127.0.0.1:1"),
      fabric("CORVALITH_FABRIC_META_URL", "http://127.0.0.1:1");
  commands::loaders::set_loader_retry_clock(net::RetryClock{0.0, {}});
  commands::mods::set_mod_retry_clock(net::RetryClock{0.0, {}});
  lib::Registry registry;
  bind_all(registry);
  test::LogCapture logs;

  // 100,000 bytes, and 100,019 for the address built from them, so a line that repeats either one
  // in full stands out at once.
  const std::string big(100'000, 'a');
  const std::string url = "http://127.0.0.1:1/" + big;
  struct Call {
    const char* name;
    std::string payload;
  } calls[] = {
      {"search_modrinth_mods", Json{{"query", big}, {"minecraftVersion", "1.21.1"}}.dump()},
      {"get_fabric_loader_version", Json{{"minecraftVersion", big}}.dump()},
      {"install_fabric", Json{{"minecraftVersion", big}}.dump()},
      {"send_heartbeat", Json{{"sessionId", big}}.dump()},
      {"end_session", Json{{"sessionId", big}}.dump()},
      {"remove_account", Json{{"accountId", big}}.dump()},
      {"update_account_active_skin", Json{{"accountId", big}, {"skinUrl", nullptr}}.dump()},
      {"copy_minecraft_settings", Json{{"profileId", big}}.dump()},
      {"fetch_api", Json{{"url", url}}.dump()},
      {"post_api", Json{{"url", url}, {"body", nullptr}}.dump()},
  };
  for (const auto& c : calls) {
    // The capture spans all the calls, so the count taken before each call limits the check to the
    // lines that call added.
    const size_t before = logs.lines().size();
    (void)test::call(registry, c.name, c.payload);
    const auto lines = logs.lines();
    for (size_t i = before; i < lines.size(); ++i)
      EXPECT_LE(lines[i].message.size(), 3 * log::kMaxEchoBytes) << c.name << ": " << lines[i].message.substr(0, 200);
  }
  // The clocks are set through free functions and outlive this test, so a default value goes back
  // in. The loop above uses EXPECT, which does not return early, so a failed bound still reaches
  // these lines.
  commands::loaders::set_loader_retry_clock({});
  commands::mods::set_mod_retry_clock({});
}

TEST(ArgumentEcho, CutKeepsHeadAndTailOnCharacterBoundaries) {
  EXPECT_EQ(log::cut("short"), "short");
  const std::string text = std::string(3000, 'h') + "\xC3\xA9" + std::string(3000, 't');
  const std::string cut = log::cut(text, 100);
  // A limit of 100 gives 75 bytes to the head and 25 to the tail; the separator comes on top.
  EXPECT_EQ(cut, std::string(75, 'h') + " … " + std::string(25, 't'));
  const std::string accents = std::string(74, 'x') + "\xC3\xA9\xC3\xA9" + std::string(200, 'y');
  // Byte 75 would be the first half of a two-byte character, so the head ends at 74. The separator
  // follows directly, five bytes long because the ellipsis takes three.
  EXPECT_EQ(log::cut(accents, 100).substr(0, 74), std::string(74, 'x'));
  EXPECT_EQ(log::cut(accents, 100).substr(74, 5), " … ");
}

}  // namespace
}  // namespace corvalith::app
