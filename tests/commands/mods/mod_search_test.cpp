/*
 * Tests the questions put to Modrinth about mods: searching, summarising the preset mods, listing
 * a mod's dependencies and asking whether a game version is supported. Each networked test owns a
 * ModrinthWorld whose server plays the API; it routes replies, calls the command, then checks the
 * result together with the requests received. The cache is shared state behind several of them:
 * search reads it but does not write it, while get_mod_compatibility fills it and answers from it
 * for an hour. Much of the rest separates a real "no" from a failure to get an answer.
 */
#include "commands/mods/mod_search.h"

#include <gtest/gtest.h>

#include "commands/mods/mod_compat.h"
#include "commands/mods/modrinth_cache.h"
#include "modrinth_world.h"
#include "support/log_capture.h"

namespace corvalith::commands::mods {
namespace {

using namespace std::chrono_literals;
using test::Reply;
using test::loaders::fixture_text;
using test::mods::json;
using test::mods::ModrinthWorld;
using test::mods::version_doc;

// Used both to route replies and to count requests, so the two cannot drift apart.
const std::string kSearch = ModrinthWorld::api("/search");

TEST(ModSearch, AddressForms) {
  ModrinthWorld world;
  const std::string base = world.server().url("/modrinth/v2/search?query=");
  struct Case {
    std::string query, version;
    std::optional<std::string> loader;
    std::optional<uint64_t> limit, offset;
    std::string tail;  // after "?query="
  };
  // Percent-encoded JSON for [["project_type:mod"],["categories:fabric"],["versions:1.21.1"]].
  // Each condition has its own inner list, which Modrinth combines with "and".
  const std::string fabric_121 = "%5B%5B%22project_type%3Amod%22%5D%2C%5B%22categories%3Afabric%22%5D%2C%5B%22versions%3A1.21.1%22%5D%5D";
  // Without a loader the search uses fabric, and without limit or offset it uses 20 and 0. A limit
  // of 250 is capped at 100, while 0 is passed on as it is. Loader names are case-sensitive:
  // "NeoForge" is not recognised and falls back to fabric, whereas "neoforge" gets its own facet.
  // "vanilla" drops the loader facet altogether.
  const Case cases[] = {
      {"sodium", "1.21.1", std::nullopt, std::nullopt, std::nullopt,
       "sodium&facets=" + fabric_121 + "&limit=20&offset=0&index=downloads"},
      {"fast render & lighting", "1.21.1", "fabric", 250, 40,
       "fast%20render%20%26%20lighting&facets=" + fabric_121 + "&limit=100&offset=40&index=downloads"},
      {"", "1.21.1", "NeoForge", 0, std::nullopt, "&facets=" + fabric_121 + "&limit=0&offset=0&index=downloads"},
      {"x", "1.20.1", "forge", 100, 0,
       "x&facets=%5B%5B%22project_type%3Amod%22%5D%2C%5B%22categories%3Aforge%22%5D%2C%5B%22versions%3A1.20.1%22%5D%5D"
       "&limit=100&offset=0&index=downloads"},
      {"x", "1.21.1", "vanilla", 5, 1,
       "x&facets=%5B%5B%22project_type%3Amod%22%5D%2C%5B%22versions%3A1.21.1%22%5D%5D&limit=5&offset=1&index=downloads"},
      // A quote in the game version stays inside its facet string.
      {"x", "1\"]", "neoforge", 1, 1,
       "x&facets=%5B%5B%22project_type%3Amod%22%5D%2C%5B%22categories%3Aneoforge%22%5D%2C%5B%22versions%3A1%5C%22%5D%22%5D%5D"
       "&limit=1&offset=1&index=downloads"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(search_url(c.query, c.version, c.loader, c.limit, c.offset), base + c.tail) << c.query;
}

TEST(ModSearch, HitsAreMarkedFromTheCacheElseFromTheirVersions) {
  ModrinthWorld world;
  test::LogCapture logs;
  world.server().route(kSearch, Reply::json(fixture_text("modrinth/modrinth-search.json")));
  // auto-chunky has a cached list for 1.21.11 and fabric (two versions, the release second).
  ModrinthCache cache = modrinth_cache_get_global();
  // The beta comes first on purpose: a lookup that preferred releases would return "rel", and the
  // check on the id below would notice.
  put_cached_versions(cache, "auto-chunky", "1.21.11", "fabric",
                      *parse_version_list(json::array({version_doc("beta", "NFASTzJC", "0.1", json::array(), json::array(), "beta"),
                                                       version_doc("rel", "NFASTzJC", "1.0", json::array())})
                                              .dump()));
  // The cache fetched above is a copy, so the search sees the new entry only once it is stored
  // back.
  modrinth_cache_store_global(cache);

  // No loader is given, so fabric is assumed, which is what makes the entry cached under "fabric"
  // match.
  auto r = search_modrinth_mods("chunky", "1.21.11", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].slug, "chunky");
  EXPECT_TRUE((*r)[0].is_compatible);  // "1.21.11" in its versions
  EXPECT_FALSE((*r)[0].compatible_version);
  EXPECT_TRUE((*r)[1].is_compatible);
  EXPECT_EQ((*r)[1].compatible_version->id, "beta");  // the first cached, release or not
  // The log gives the total that Modrinth reports, not the two hits in this answer.
  EXPECT_TRUE(logs.has("Found 5 mods for query 'chunky'"));

  const Json out = to_json(*r);
  // The order of the keys is part of the output, so the first one is checked by position.
  EXPECT_EQ(out[0].begin().key(), "project_id");
  EXPECT_TRUE(out[0]["compatible_version"].is_null());
  EXPECT_EQ(out[1]["compatible_version"]["version_type"], "beta");
  EXPECT_EQ(out[0]["categories"].size(), 11u);
  // The game versions of a hit serve to mark it and are not passed on.
  EXPECT_FALSE(out[0].contains("versions"));

  // Exact game versions only; a cache entry under another loader does not count.
  auto other = search_modrinth_mods("chunky", "1.21", "fabric", 2, 0);
  // "1.21" does not match a hit that lists "1.21.11": versions are compared whole, not by prefix.
  EXPECT_FALSE((*other)[0].is_compatible);
  auto forge = search_modrinth_mods("chunky", "1.21.11", "forge", 2, 0);
  EXPECT_FALSE((*forge)[1].compatible_version);
  // Searching never writes the cache; a repeated search asks again.
  EXPECT_EQ(world.server().count(kSearch), 3u);
  // The one entry is the one this test stored, so three searches added nothing.
  EXPECT_EQ(modrinth_cache_get_global().versions.size(), 1u);
}

TEST(ModSearch, Failures) {
  ModrinthWorld world;
  struct Case {
    Reply reply;
    std::string error;
  };
  // The status line arrives intact and only the body breaks off, so the error is one of parsing
  // rather than of the search request.
  Reply cut = Reply::json(fixture_text("modrinth/modrinth-search.json"));
  cut.truncate_at = 300;
  // An HTTP error keeps its status in the text. The fourth reply is valid JSON but lacks
  // total_hits, and that alone makes it unreadable: the same body with the field added is accepted
  // after the loop.
  const Case cases[] = {
      {Reply::status_only(404), "Search failed: HTTP 404 Not Found"},
      {Reply::status_only(503), "Search failed: HTTP 503 Service Unavailable"},
      {Reply::too_many("3"), "Search failed: HTTP 429 Too Many Requests"},
      {Reply::json(R"({"hits":[],"offset":0,"limit":20})"), "Failed to parse search results: error decoding response body"},
      {Reply::html("<html>filtered</html>"), "Failed to parse search results: error decoding response body"},
      {cut, "Failed to parse search results: "},
  };
  for (const auto& c : cases) {
    world.server().route(kSearch, c.reply);
    auto r = search_modrinth_mods("q", "1.21.1", std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().substr(0, c.error.size()), c.error);
  }
  world.server().route(kSearch, Reply::json(R"({"hits":[],"offset":0,"limit":20,"total_hits":0})"));
  EXPECT_TRUE(search_modrinth_mods("q", "1.21.1", std::nullopt, std::nullopt, std::nullopt)->empty());

  // With the API address pointing away from the test server the request gets no reply at all, and
  // this case has its own prefix, apart from a bad status or a bad body.
  corvalith::testing::ScopedEnv gone("CORVALITH_MODRINTH_API_URL", std::string("http://127.0.0.1:9"));
  EXPECT_EQ(search_modrinth_mods("q", "1", std::nullopt, std::nullopt, std::nullopt).error().rfind("Failed to search Modrinth: ", 0),
            0u);
}

// ---- compatibility, dependencies, support ---------------------------------------------------

// The projects of the preset mods that the fixtures hold (fabric-api, sodium, iris, lithium);
// the other eight preset slugs are unknown to this Modrinth.
void serve_preset_projects(ModrinthWorld& world) {
  // A project served this way answers to its slug and to its id: the compatibility tests ask for
  // "sodium", the dependency test for "P7dR8mSH".
  for (const auto& p : json::parse(fixture_text("modrinth/modrinth-projects.json"))) world.serve_project(p);
}

TEST(ModCompatibilityCommand, FetchesEachPresetModOnceThenAnswersFromTheCache) {
  ModrinthWorld world;
  test::LogCapture logs;
  serve_preset_projects(world);
  auto first = get_mod_compatibility();
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->size(), 4u);
  const ModCompatibility& sodium = first->at("sodium");
  EXPECT_EQ(sodium.name, "Sodium");
  EXPECT_TRUE(sodium.supports_fabric);
  EXPECT_LE(sodium.description.size(), 100u);
  EXPECT_TRUE(logs.has("Fetching compatibility info for 12 mods from Modrinth"));
  EXPECT_TRUE(logs.has("Fetched 4 mods successfully, 8 failed"));
  EXPECT_TRUE(logs.has("Failed to fetch mod krypton: Fetch mod krypton: HTTP 404 Not Found"));
  // In ascending order, each slug asked once (four attempts for the unknown ones).
  std::vector<std::string> asked;
  // Repeated attempts for one slug follow each other directly, so collapsing equal neighbours
  // leaves one path per slug. Four successes and eight failures with four attempts each make 36
  // requests, which shrink to 12 paths.
  for (const auto& r : world.server().requests())
    if (asked.empty() || asked.back() != r.path) asked.push_back(r.path);
  ASSERT_EQ(asked.size(), 12u);
  EXPECT_EQ(asked.front(), ModrinthWorld::api("/project/customskinloader"));
  EXPECT_EQ(asked.back(), ModrinthWorld::api("/project/sodium"));
  EXPECT_EQ(world.server().count(ModrinthWorld::api("/project/sodium")), 1u);

  const size_t requests = world.server().requests().size();
  auto second = get_mod_compatibility();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(to_json(*second), to_json(*first));
  EXPECT_EQ(logs.matching("Using cached compatibility data for").size(), 4u);
  // Failures are not cached: the eight unknown slugs cost 8 * 4 = 32 further requests, and the
  // four known ones none.
  EXPECT_EQ(world.server().requests().size(), requests + 8 * 4);  // only the failed ones again

  // An entry older than an hour is fetched again.
  ModrinthCache aged = modrinth_cache_get_global();
  // One second past the hour is enough to expire the entry. Only sodium is aged, so lithium serves
  // as the control below.
  aged.compatibility.at("sodium").cached_at -= 3601s;
  ASSERT_TRUE(save_modrinth_cache(aged).ok());
  // The aged copy was saved to disk only. Dropping the cache held in memory forces the next call
  // to load that file; otherwise it would still find the fresh entry.
  for_tests::reset_modrinth_cache_global();
  (void)get_mod_compatibility();
  EXPECT_EQ(world.server().count(ModrinthWorld::api("/project/sodium")), 2u);
  EXPECT_EQ(world.server().count(ModrinthWorld::api("/project/lithium")), 1u);
}

TEST(ModCompatibilityCommand, EverySlugFailingIsOneError) {
  ModrinthWorld world;
  // Sodium fails with a 503 and the other presets are unknown to the server, so no slug succeeds
  // and one general error replaces the individual ones.
  world.server().route(ModrinthWorld::api("/project/sodium"), {Reply::status_only(503)});
  auto r = get_mod_compatibility();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to fetch mod data from Modrinth. Please check your internet connection.");
  // A total failure must not leave a cache file behind, or an empty result might be taken for an
  // answer later.
  EXPECT_FALSE(std::filesystem::exists(modrinth_cache_path()));
}

TEST(ModCompatibilityCommand, SummaryOfAProject) {
  ModrinthProject p{"id", "s", "T", std::string(250, 'd'), {"1.21.1", "1.20"}, {"Fabric", "quilt"}, std::nullopt};
  ModCompatibility c = compatibility_of(p);
  EXPECT_EQ(c.description, std::string(100, 'd'));
  // Loaders are compared case-sensitively, so "Fabric" does not count; the plain "fabric" further
  // down does.
  EXPECT_FALSE(c.supports_fabric);
  EXPECT_EQ(c.supported_versions.size(), 2u);
  // The 100th character outside the BMP stays whole.
  p.description = std::string(99, 'a') + "\U0001F680" + "tail";
  // The limit counts characters, not bytes: 99 letters plus a four-byte emoji are 100 characters
  // but 103 bytes. A cut at 100 bytes would split the emoji and leave invalid UTF-8.
  EXPECT_EQ(compatibility_of(p).description, std::string(99, 'a') + "\U0001F680");
  p.description = "short";
  p.loaders = {"forge", "fabric"};
  EXPECT_EQ(compatibility_of(p).description, "short");
  EXPECT_TRUE(compatibility_of(p).supports_fabric);
}

TEST(ModDependencies, RequiredAndOptionalMarkedAsInstalled) {
  ModrinthWorld world;
  // Of these six entries three survive. Embedded and incompatible ones are dropped, and so is
  // "unknown", whose project can't be fetched, without failing the whole call. The repeated
  // fabric-api is kept twice, in its original place.
  const json deps = json::array({test::mods::required_dep("P7dR8mSH"),
                                 {{"project_id", "AANobbMI"}, {"version_id", nullptr}, {"dependency_type", "optional"}},
                                 {{"project_id", "YL57xq9U"}, {"version_id", nullptr}, {"dependency_type", "embedded"}},
                                 {{"project_id", "gvQqBUqZ"}, {"version_id", nullptr}, {"dependency_type", "incompatible"}},
                                 test::mods::required_dep("P7dR8mSH"),
                                 test::mods::required_dep("unknown")});
  world.serve_versions("chunky", json::array({version_doc("v1", "fALzjamp", "1.4.55", json::array(), deps)}));
  serve_preset_projects(world);
  // Sodium's file lies in the profile under another form of its slug.
  test::loaders::write_file(world.mods_dir("p1") / "Sodium-fabric-0.6.jar", "x");

  auto r = get_mod_dependencies("chunky", "1.21.11", "p1", std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  const Json out = to_json(*r);
  // Comparing the whole text pins the order of entries and keys as well as the values.
  EXPECT_EQ(out.dump(),
            R"([{"slug":"fabric-api","name":"Fabric API","is_required":true,"is_already_installed":false},)"
            R"({"slug":"sodium","name":"Sodium","is_required":false,"is_already_installed":true},)"
            R"({"slug":"fabric-api","name":"Fabric API","is_required":true,"is_already_installed":false}])");
  EXPECT_EQ(world.server().count(ModrinthWorld::api("/project/P7dR8mSH")), 1u);  // the memo
  // No loader was passed, so the version request must name fabric.
  EXPECT_NE(world.server().requests(ModrinthWorld::api("/project/chunky/version"))[0].target.find("%22fabric%22"),
            std::string::npos);

  // A record counts only while its file is there (its file name need not hold the slug); a
  // bad profile id finds nothing.
  test::loaders::write_file(world.profile_dir("p1") / "mods.json",
                         R"({"custom_mods":[{"slug":"fabric-api","name":"F","filename":"api.jar","version":"1",)"
                         R"("modrinth_id":"P7dR8mSH","icon_url":null,"file_size":null,"is_manual":false,)"
                         R"("installed_at":"2025-01-01T00:00:00+00:00"}]})");
  // Index 0 is fabric-api and index 1 is sodium, as in the list above. The record exists but
  // "api.jar" does not yet, so the mod is not counted as installed; writing the file below changes
  // only that.
  EXPECT_FALSE((*get_mod_dependencies("chunky", "1.21.11", "p1", std::nullopt))[0].is_already_installed);
  test::loaders::write_file(world.mods_dir("p1") / "api.jar", "x");
  EXPECT_TRUE((*get_mod_dependencies("chunky", "1.21.11", "p1", std::nullopt))[0].is_already_installed);
  EXPECT_FALSE((*get_mod_dependencies("chunky", "1.21.11", "..", std::nullopt))[1].is_already_installed);

  // An empty list is an answer, so the error names the missing version. The 502 further down is
  // not an answer, and its text says that Modrinth is unavailable.
  world.serve_versions("lonely", json::array());
  EXPECT_EQ(get_mod_dependencies("lonely", "1.21.11", "p1", "neoforge").error(), "No compatible version found for lonely");
  EXPECT_NE(world.server().requests(ModrinthWorld::api("/project/lonely/version"))[0].target.find("%22neoforge%22"),
            std::string::npos);
  world.server().route(ModrinthWorld::api("/project/down/version"), Reply::status_only(502));
  EXPECT_EQ(get_mod_dependencies("down", "1.21.11", "p1", std::nullopt).error(),
            "Failed to fetch versions of down: Modrinth is unavailable (HTTP 502 Bad Gateway)");
}

TEST(ModVersionSupport, AnswersOnlyWhatModrinthSaid) {
  ModrinthWorld world;
  const std::string path = ModrinthWorld::api("/project/m/version");
  struct Case {
    Reply reply;
    std::optional<bool> answer;  // none: an error starting with `error`
    std::string error;
  };
  Reply cut = Reply::json(fixture_text("modrinth/modrinth-versions-lithium.json"));
  cut.truncate_at = 50;
  // An empty list, a 404 and complete JSON that is not a list all count as "not supported". A 503,
  // a 429 and a body that breaks off say nothing about the mod, so they must be errors: reporting
  // false would present an outage as a missing version.
  const Case cases[] = {
      {Reply::json(fixture_text("modrinth/modrinth-versions-chunky.json")), true, ""},
      {Reply::json("[]"), false, ""},
      {Reply::status_only(404), false, ""},
      {Reply::json(R"({"not":"a list"})"), false, ""},
      {Reply::status_only(503), std::nullopt, "Failed to check mod support: Modrinth is unavailable (HTTP 503"},
      {Reply::too_many("2"), std::nullopt, "Failed to check mod support: Modrinth is unavailable (HTTP 429"},
      {cut, std::nullopt, "Failed to check mod support: "},
  };
  for (const auto& c : cases) {
    world.server().route(path, c.reply);
    auto r = check_mod_version_support("m", "1.21.1");
    if (c.answer) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(*r, *c.answer);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().substr(0, c.error.size()), c.error);
    }
  }
  // The command takes no loader, yet the query names fabric; the first recorded request is enough
  // to show it.
  EXPECT_NE(world.server().requests(path)[0].target.find("?loaders=%5B%22fabric%22%5D&game_versions=%5B%221.21.1%22%5D"),
            std::string::npos);
  corvalith::testing::ScopedEnv gone("CORVALITH_MODRINTH_API_URL", std::string("http://127.0.0.1:9"));
  EXPECT_EQ(check_mod_version_support("m", "1.21.1").error().rfind("Failed to check mod support: ", 0), 0u);
}

}  // namespace
}  // namespace corvalith::commands::mods
