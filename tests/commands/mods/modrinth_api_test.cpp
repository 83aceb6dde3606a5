/*
 * Drives the address builders and network lookups against the HTTP server of a ModrinthWorld,
 * which hands out canned replies and logs the requests it gets. Each test first sets a route, then
 * calls a lookup through a real client, then checks both the answer and the request log, since the
 * log is what proves that a cache hit or an early exit sent nothing. Version lookups also go
 * through the process-wide cache, so the order of calls within a test matters: a first call fills
 * an entry and later ones read it.
 */
#include "commands/mods/modrinth_api.h"

#include <gtest/gtest.h>

#include "modrinth_world.h"
#include "support/log_capture.h"

namespace corvalith::commands::mods {
namespace {

using test::Reply;
using test::loaders::fixture_text;
using test::mods::json;
using test::mods::ModrinthWorld;
using test::mods::version_doc;

std::unique_ptr<net::HttpClient> client() {
  net::HttpClientConfig c;
  c.timeout = std::chrono::seconds(30);
  return std::move(net::build_http_client(c)).value();
}

// The builders take no base address, so the expected texts start from the running server's own
// URL. Loaders and game versions travel as JSON arrays inside the query and are therefore escaped
// twice, first for JSON and then for the URL. The loader x"] becomes ["x\"]"] and then
// %5B%22x%5C%22%5D%22%5D. A space must come out as %20, not as a plus sign.
TEST(ModrinthAddresses, EveryValueIsEncoded) {
  ModrinthWorld world;
  const std::string base = world.server().url("/modrinth/v2");
  EXPECT_EQ(version_list_url("sodium", "fabric", "1.21.1"),
            base + "/project/sodium/version?loaders=%5B%22fabric%22%5D&game_versions=%5B%221.21.1%22%5D");
  // A quote cannot leave its JSON string, a slash or query text cannot leave its segment.
  EXPECT_EQ(version_list_url("a/b?c", "x\"]", "1 2"),
            base + "/project/a%2Fb%3Fc/version?loaders=%5B%22x%5C%22%5D%22%5D&game_versions=%5B%221%202%22%5D");
  // Dots may stay as they are because the slash after them is encoded, which keeps the whole text
  // a single path segment.
  EXPECT_EQ(project_url("../x"), base + "/project/..%2Fx");
  EXPECT_EQ(version_url("v#1"), base + "/version/v%231");
}

// The message prefix tells the cause apart: 404 has its own text, 429 and 503 mean the service is
// unavailable, and a body that is not the expected JSON is a parse error.
TEST(ModrinthLookups, ProjectErrorsKeepTheirKind) {
  ModrinthWorld world;
  auto c = client();
  world.serve_project("chunky", json::parse(fixture_text("modrinth/modrinth-project-chunky.json")));
  auto ok = fetch_modrinth_project(*c, "chunky");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->id, "fALzjamp");
  EXPECT_EQ(ok->title, "Chunky");
  EXPECT_TRUE(ok->icon_url);
  // Every request carries the browser-like agent.
  EXPECT_EQ(world.server().requests(ModrinthWorld::api("/project/chunky"))[0].header("User-Agent"),
            std::string(net::kUserAgent));

  struct Case {
    Reply reply;
    std::string error;
  };
  const Case cases[] = {
      {Reply::status_only(404), "Project not found: p"},
      {Reply::too_many("7"), "Failed to fetch project: Modrinth is unavailable (HTTP 429 Too Many Requests)"},
      {Reply::status_only(503), "Failed to fetch project: Modrinth is unavailable (HTTP 503 Service Unavailable)"},
      {Reply::html("<html>blocked</html>"), "Failed to parse project: error decoding response body"},
  };
  // Setting the route again replaces the reply for the same path, so one client meets the four
  // answers in turn. This works because a failed project lookup is asked anew each time.
  for (const auto& k : cases) {
    world.server().route(ModrinthWorld::api("/project/p"), k.reply);
    auto r = fetch_modrinth_project(*c, "p");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), k.error);
  }
  Reply cut = Reply::json(fixture_text("modrinth/modrinth-project-chunky.json"));
  cut.truncate_at = 100;
  world.server().route(ModrinthWorld::api("/project/p"), cut);
  // A reply cut off at 100 counts as a parse failure for a project, while the version list lookup
  // reports a cut reply as a failed fetch. rfind with position 0 is a starts-with check, which
  // leaves the rest of the message open.
  EXPECT_EQ(fetch_modrinth_project(*c, "p").error().rfind("Failed to parse project: ", 0), 0u);

  // No server at all.
  world.server().clear_log();
  // The client was built before this change, so the lookup has to read the variable at call time
  // for the new address to take effect.
  corvalith::testing::ScopedEnv gone("CORVALITH_MODRINTH_API_URL", std::string("http://127.0.0.1:9"));
  EXPECT_EQ(fetch_modrinth_project(*c, "p").error().rfind("Failed to fetch project: ", 0), 0u);
}

// A dependency may name a project, a version, both or neither. The project id wins when present;
// otherwise the version is fetched first and its project id leads to the project.
TEST(ModrinthLookups, DependencyResolution) {
  ModrinthWorld world;
  auto c = client();
  world.serve_project(json::parse(fixture_text("modrinth/modrinth-project-chunky.json")));
  // The list fixture is an array, but this address answers with a single version, so its first
  // element is served alone.
  world.server().route(ModrinthWorld::api("/version/1CpEkmcD"),
                       Reply::json(json::parse(fixture_text("modrinth/modrinth-versions-chunky.json"))[0].dump()));

  ModrinthDependency both{"fALzjamp", "other", "required"};
  EXPECT_EQ(resolve_dependency_project(*c, both)->slug, "chunky");
  EXPECT_EQ(world.server().count(ModrinthWorld::api("/version/other")), 0u);  // the project id alone

  ModrinthDependency by_version{std::nullopt, "1CpEkmcD", "required"};
  EXPECT_EQ(resolve_dependency_project(*c, by_version)->slug, "chunky");

  // Emptying the log first lets the check below prove that a dependency without ids ends before
  // any request is sent.
  world.server().clear_log();
  EXPECT_FALSE(resolve_dependency_project(*c, {std::nullopt, std::nullopt, "required"}));
  EXPECT_TRUE(world.server().requests().empty());
  EXPECT_FALSE(resolve_dependency_project(*c, {std::nullopt, "missing", "required"}));
}

// The choice walks the list in the order served and takes the first version whose type is exactly
// "release". Here a is a beta, b fails on its capital R, and c is taken before d.
TEST(ModrinthLookups, CompatibleVersionChoiceAndCache) {
  ModrinthWorld world;
  test::LogCapture logs;
  auto c = client();
  const json files = json::array();
  auto list = json::array({version_doc("a", "p", "1-beta", files, json::array(), "beta"),
                           version_doc("b", "p", "2-Release", files, json::array(), "Release"),
                           version_doc("c", "p", "3", files),
                           version_doc("d", "p", "4", files)});
  world.serve_versions("mod", list);
  auto v = fetch_compatible_mod_version(*c, "mod", "1.21.1", "fabric");
  ASSERT_TRUE(v.ok()) << v.error();
  // Two layers are checked: the outer result says whether the question could be asked, the inner
  // optional whether a version was found.
  ASSERT_TRUE(*v);
  EXPECT_EQ((*v)->id, "c");  // the first exact "release"
  EXPECT_FALSE(logs.has("No release version"));
  const auto& target = world.server().requests(ModrinthWorld::api("/project/mod/version"))[0].target;
  EXPECT_NE(target.find("loaders=%5B%22fabric%22%5D&game_versions=%5B%221.21.1%22%5D"), std::string::npos) << target;

  // The second answer comes from the cache, the whole list kept.
  EXPECT_EQ((*fetch_compatible_mod_version(*c, "mod", "1.21.1", "fabric"))->id, "c");
  EXPECT_EQ(world.version_requests("mod"), 1u);
  // The cache holds the four versions as served, not just the chosen one, so the choice is made
  // again from the list on each hit.
  EXPECT_EQ(get_cached_versions(modrinth_cache_get_global(), "mod", "1.21.1", "fabric")->size(), 4u);

  // Only betas: the first, with one warning.
  world.serve_versions("betas", json::array({version_doc("x", "q", "0.9", files, json::array(), "beta"),
                                             version_doc("y", "q", "0.8", files, json::array(), "alpha")}));
  EXPECT_EQ((*fetch_compatible_mod_version(*c, "betas", "1.21.1", "fabric"))->id, "x");
  // The warning names the mod, the game version, and the number and type of the version taken
  // instead. It belongs to the call that fetched the list; the repeat below picks x again without
  // logging.
  EXPECT_EQ(logs.matching("No release version of betas for MC 1.21.1, falling back to 0.9 (beta)").size(), 1u);
  EXPECT_EQ((*fetch_compatible_mod_version(*c, "betas", "1.21.1", "fabric"))->id, "x");
  EXPECT_EQ(logs.matching("No release version of betas").size(), 1u);  // a cached choice is silent
}

// "No compatible version" is Modrinth's answer; a failure to ask is an error of its own kind,
// and leaves nothing in the cache.
TEST(ModrinthLookups, NoVersionIsNotAFailure) {
  ModrinthWorld world;
  auto c = client();
  world.serve_versions("empty", json::array());
  auto none = fetch_compatible_mod_version(*c, "empty", "1.21.1", "fabric");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);
  (void)fetch_compatible_mod_version(*c, "empty", "1.21.1", "fabric");
  EXPECT_EQ(world.version_requests("empty"), 2u);  // an empty list is not cached

  world.server().route(ModrinthWorld::api("/project/unknown/version"), Reply::status_only(404));
  // Unlike a project lookup, where 404 is an error, an unknown project here gives a successful
  // result with no version in it.
  EXPECT_FALSE(*fetch_compatible_mod_version(*c, "unknown", "1.21.1", "fabric"));

  struct Case {
    Reply reply;
    std::string error;
  };
  Reply cut = Reply::json(fixture_text("modrinth/modrinth-versions-lithium.json"));
  cut.truncate_at = 500;
  const Case cases[] = {
      {Reply::status_only(503), "Failed to fetch versions of sick: Modrinth is unavailable (HTTP 503 Service Unavailable)"},
      {Reply::too_many("1"), "Failed to fetch versions of sick: Modrinth is unavailable (HTTP 429 Too Many Requests)"},
      {Reply::html("<html>captive portal</html>"), "Failed to parse versions of sick: error decoding response body"},
      {cut, "Failed to fetch versions of sick: "},
  };
  // The same mod is asked four times in a row, so a failure that left an entry behind would hide
  // the next reply.
  for (const auto& k : cases) {
    world.server().route(ModrinthWorld::api("/project/sick/version"), k.reply);
    auto r = fetch_compatible_mod_version(*c, "sick", "1.21.1", "fabric");
    ASSERT_FALSE(r.ok());
    // Comparing just the length of the expected text allows any ending after it, which the cut
    // reply needs because its row stops at the colon.
    EXPECT_EQ(r.error().substr(0, k.error.size()), k.error);
  }
  // The whole map is checked, so an entry left by the empty list, the 404 or one of the failures
  // would show up here.
  EXPECT_TRUE(modrinth_cache_get_global().versions.empty());
}

}  // namespace
}  // namespace corvalith::commands::mods
