/*
 * Checks how HUD jars get from the files server into the profiles, both for sync_hud_mods, which
 * goes through all profiles, and for install_hud_mod, which serves one named profile. In both
 * paths the published MD5 is fetched first, the jar is downloaded into the cache when the cached
 * one does not match, and the cached jar is then copied into the profile's mods folder. The tests
 * publish jars on a TLS test server, run the commands and compare files, request counts, logs and
 * reported errors. A sync reports failures per version and still succeeds as a call, while an
 * installation returns the error itself.
 */
#include "commands/mods/hud_install.h"

#include <gtest/gtest.h>

#include "commands/mods/hud.h"
#include "commands/mods/mods.h"
#include "hud_world.h"
#include "lib/command.h"
#include "support/dispatch.h"
#include "support/log_capture.h"
#include "support/planted_links.h"

namespace corvalith::commands::mods {
namespace {

using test::mods::HudServer;
using test::mods::md5_hex;
using test::loaders::LoaderEnv;
using test::loaders::read_file;
using test::loaders::write_file;
namespace stdfs = std::filesystem;
using test::loaders::files_in;

class HudSync : public ::testing::Test {
 protected:
  // Builds the path only; several tests depend on the folder not existing until something is
  // installed.
  stdfs::path mods(const std::string& id) const {
    return env_.game_dir() / "profiles" / id / "mods";
  }
  void with_fabric_api(const std::string& id) {
    // Writing the jar also creates the mods folder. The same 1.21.1 name is used for profiles of
    // other game versions, and the 1.21.4 profile is accepted with it, so the game version in this
    // name is not compared.
    write_file(mods(id) / "fabric-api-0.116.7+1.21.1.jar", "api");
  }
  // The reference points into the passed result, so the result must outlive it. A missing version
  // throws and thereby fails the test, where an empty default could hide it.
  const HudVersionSyncResult& result_of(const HudSyncResult& r, const std::string& v) {
    for (const auto& x : r.results)
      if (x.version == v) return x;
    throw std::runtime_error("no result for " + v);
  }

  LoaderEnv env_;
  HudServer server_;
};

TEST_F(HudSync, GivesEachBuildOnlyToProfilesThatCanRunIt) {
  // The skipped profiles cover the reasons one by one: wrong loader, NeoForge, no loader, no
  // Fabric API and another game version. 1.21.10 begins with the text 1.21.1 and still has to be
  // refused.
  env_.write_profiles({{"fab121", "1.21.1", "fabric"},
                       {"forge121", "1.21.1", "forge"},
                       {"neo121", "1.21.1", "neoforge"},
                       {"vanilla121", "1.21.1", ""},
                       {"fab1214", "1.21.4", "fabric"},  // no Fabric API
                       {"fab12110", "1.21.10", "fabric"},
                       {"forge189", "1.8.9", "forge"},
                       {"fab189", "1.8.9", "fabric"}});
  // The Forge, NeoForge and vanilla profiles get the API jar as well, so its absence cannot be why
  // they are skipped. Only fab1214 and forge189 go without: the first is refused for it, the
  // second is accepted because the Forge build does not need it.
  for (const char* id : {"fab121", "forge121", "neo121", "vanilla121", "fab12110", "fab189"})
    with_fabric_api(id);
  server_.publish_all();
  test::LogCapture logs;

  auto r = sync_hud_mods();
  ASSERT_TRUE(r.ok()) << r.error();
  // There is one result per HUD build, including those for which no profile qualifies.
  ASSERT_EQ(r->results.size(), 5u);
  EXPECT_EQ(result_of(*r, "1.21.1").profiles_updated, std::vector<std::string>{"fab121"});
  EXPECT_EQ(result_of(*r, "1.8.9-forge").profiles_updated, std::vector<std::string>{"forge189"});
  EXPECT_EQ(r->total_profiles_updated, 2u);
  for (const auto& v : r->results) {
    EXPECT_TRUE(v.updated) << v.version;  // each cache was empty
    EXPECT_FALSE(v.error) << v.version << ": " << *v.error;
  }
  EXPECT_EQ(read_file(mods("fab121") / "corvalith-hud-1.21.1-latest.jar"),
            read_file(hud_cache_path("1.21.1")));
  EXPECT_EQ(read_file(mods("forge189") / "corvalith-hud-1.8.9-forge-latest.jar"),
            read_file(hud_cache_path("1.8.9-forge")));
  for (const char* id : {"forge121", "neo121", "vanilla121", "fab1214", "fab12110", "fab189"})
    EXPECT_FALSE(stdfs::exists(mods(id) / "corvalith-hud-1.21.1-latest.jar")) << id;
  // Comparing the whole folder also catches a jar of a different HUD build, which the check for
  // one file name would miss.
  EXPECT_EQ(files_in(mods("fab189")), std::set<std::string>{"fabric-api-0.116.7+1.21.1.jar"});

  // The reasons are told.
  EXPECT_TRUE(logs.has(
      R"([HUD Debug] Profile forge121 skipped: HUD 1.21.1 is a Fabric mod (loader: Some("forge")))"));
  EXPECT_TRUE(logs.has(
      R"([HUD Debug] Profile fab189 skipped: HUD 1.8.9-forge is a Forge mod (loader: Some("fabric")))"));
  EXPECT_TRUE(logs.has("[HUD Debug] Profile neo121 skipped: NeoForge (no HUD support)"));
  EXPECT_TRUE(
      logs.has("[HUD Debug] Profile vanilla121 skipped: not Fabric or Forge (loader: None)"));
  EXPECT_TRUE(logs.has("[HUD Debug] Profile fab1214 skipped: no Fabric API"));
  EXPECT_TRUE(
      logs.has("[HUD Debug] Profile fab12110 skipped: version mismatch (1.21.10 != 1.21.1)"));
  EXPECT_TRUE(logs.has("[HUD Debug] Profile forge189 is eligible for HUD sync (Forge)"));
  EXPECT_TRUE(logs.has("HUD mod sync complete: 2 profiles updated"));
  // A search backwards that may only match at position 0 is a test for the beginning of the text;
  // here it pins the key order and the null error of the first result.
  EXPECT_EQ(
      to_compact(to_json(*r))
          .rfind(
              R"({"results":[{"version":"1.21.1","updated":true,"profiles_updated":["fab121"],"error":null},)",
              0),
      0u);
  EXPECT_NE(to_compact(to_json(*r)).find(R"(],"total_profiles_updated":2})"), std::string::npos);

  // Right after, everything is current: nothing is downloaded or copied.
  auto again = sync_hud_mods();
  // The jar is in place and equal to the cached one, so the profile does not count as updated a
  // second time.
  EXPECT_EQ(again->total_profiles_updated, 0u);
  for (const auto& v : again->results) EXPECT_FALSE(v.updated) << v.version;
  EXPECT_EQ(server_.jar_requests("1.21.1"), 1u);

  // Fabric API added later: the current cache is copied without a download.
  with_fabric_api("fab1214");
  auto third = sync_hud_mods();
  // The flag "updated" speaks of the cache and "profiles_updated" of the copies, so one can be
  // false while the other has an entry.
  EXPECT_FALSE(result_of(*third, "1.21.4").updated);
  EXPECT_EQ(result_of(*third, "1.21.4").profiles_updated, std::vector<std::string>{"fab1214"});
}

TEST_F(HudSync, ReplacesAnOutdatedJarOnlyWithAVerifiedOne) {
  env_.write_profiles({{"p", "1.21.1", "fabric"}});
  with_fabric_api("p");
  // This name also begins with "corvalith-hud-1.21.1", so a cleanup that matched by that prefix
  // alone would delete the jar of another build.
  write_file(mods("p") / "corvalith-hud-1.21.11-latest.jar", "the 1.21.11 build");
  const std::string old_jar = server_.publish("1.21.1", 1);
  ASSERT_EQ(sync_hud_mods()->total_profiles_updated, 1u);
  // Written after the first sync, because a successful copy removes older jars of the same build
  // and this one has to be there when the failing sync runs.
  write_file(mods("p") / "corvalith-hud-old-1.21.1-x.jar", "an older name of the same build");

  // A new build whose MD5 file does not match it: the profile keeps its JAR.
  const std::string new_jar = test::mods::make_jar("hud-new", 40'000, 9).bytes;
  // The published digest fits neither the old jar nor the new one. The cached jar therefore looks
  // outdated and a download starts, and the downloaded bytes are then refused.
  server_.publish_bytes("1.21.1", new_jar, md5_hex(old_jar + "x"));
  auto bad = sync_hud_mods();
  const auto& bad_121 = result_of(*bad, "1.21.1");
  ASSERT_TRUE(bad_121.error);
  // The digest computed from the download comes first, the published one second.
  EXPECT_EQ(*bad_121.error,
            "Downloaded file hash mismatch: " + md5_hex(new_jar) + " != " + md5_hex(old_jar + "x"));
  EXPECT_TRUE(bad_121.profiles_updated.empty());
  // The old jar stays in use after a refused download, and the cleanup of older names is not run
  // either.
  EXPECT_EQ(read_file(mods("p") / "corvalith-hud-1.21.1-latest.jar"), old_jar);
  EXPECT_TRUE(stdfs::exists(mods("p") / "corvalith-hud-old-1.21.1-x.jar"));

  // Published properly: replaced, the older JARs of 1.21.1 removed, the 1.21.11 JAR kept.
  server_.publish_bytes("1.21.1", new_jar, md5_hex(new_jar));
  auto good = sync_hud_mods();
  EXPECT_TRUE(result_of(*good, "1.21.1").updated);
  EXPECT_EQ(result_of(*good, "1.21.1").profiles_updated, std::vector<std::string>{"p"});
  EXPECT_EQ(read_file(mods("p") / "corvalith-hud-1.21.1-latest.jar"), new_jar);
  // The full list shows both sides of the cleanup: the old 1.21.1 name is gone and the 1.21.11 jar
  // is still there.
  EXPECT_EQ(files_in(mods("p")), (std::set<std::string>{"fabric-api-0.116.7+1.21.1.jar",
                                                        "corvalith-hud-1.21.1-latest.jar",
                                                        "corvalith-hud-1.21.11-latest.jar"}));
}

TEST_F(HudSync, AnUnreachableOrPlainHttpServerFailsEveryVersionAndNothingElse) {
  env_.write_profiles({{"p", "1.21.1", "fabric"}});
  with_fabric_api("p");
  for (const std::string base :
       {"https://127.0.0.1:9/corvalith-hud", "http://127.0.0.1:9/corvalith-hud"}) {
    // The variable is set for one pass of the loop and put back at its end, so the two addresses
    // do not mix.
    testing::ScopedEnv files("CORVALITH_FILES_URL", base);
    auto r = sync_hud_mods();
    // The sync as a whole succeeds even when all five versions fail; the errors are found in the
    // single results.
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->results.size(), 5u);
    EXPECT_EQ(r->total_profiles_updated, 0u);
    for (const auto& v : r->results) {
      EXPECT_FALSE(v.updated);
      ASSERT_TRUE(v.error);
      EXPECT_EQ(v.error->rfind("Failed to check for updates: Failed to fetch MD5: ", 0), 0u)
          << *v.error;
    }
    // An https address does not begin with "http:", since its fifth character is an s. The exact
    // text is compared for the refused address only; for the failed connection the common
    // beginning has to do.
    if (base.rfind("http:", 0) == 0)
      EXPECT_EQ(*r->results[0].error,
                "Failed to check for updates: Failed to fetch MD5: Refused HUD files address " +
                    base + ": only https is allowed");
  }
  EXPECT_EQ(files_in(mods("p")), std::set<std::string>{"fabric-api-0.116.7+1.21.1.jar"});
}

TEST_F(HudSync, InstallIntoOneProfile) {
  const std::string jar = server_.publish("1.21.1");
  // Two refusals with different texts: no build exists for 1.20.1, while 1.21.1 has one that
  // belongs to another loader, and the message then names it.
  EXPECT_EQ(install_hud_mod("p", "1.20.1", "fabric").error(),
            R"(No HUD mod available for 1.20.1 (loader: Some("fabric")))");
  EXPECT_EQ(
      install_hud_mod("p", "1.21.1", "forge").error(),
      R"(No HUD mod available for 1.21.1 (loader: Some("forge")): the HUD build 1.21.1 is a Fabric mod)");
  // The refusal comes before any folder is created for the profile.
  EXPECT_FALSE(stdfs::exists(mods("p")));

  // Neither the profile's loader nor its Fabric API is asked: the caller named the loader.
  ASSERT_TRUE(install_hud_mod("p", "1.21.1", "fabric").ok());
  ASSERT_TRUE(install_hud_mod("p", "1.21.1.5", "fabric").ok());
  EXPECT_EQ(read_file(mods("p") / "corvalith-hud-1.21.1-latest.jar"), jar);
  EXPECT_EQ(server_.jar_requests("1.21.1"), 1u);  // the second call found the cache current

  // The published digest in upper case is the same digest.
  std::string upper = md5_hex(jar);
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can hold.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  server_.publish_bytes("1.21.1", jar, upper + "\n");
  EXPECT_TRUE(install_hud_mod("p", "1.21.1", "fabric").ok());

  // A missing MD5 file fails the step before anything is fetched or changed.
  server_.tls().route(HudServer::md5_path("1.21.1"), test::TlsReply{404, "", "text/plain"});
  EXPECT_EQ(install_hud_mod("p", "1.21.1", "fabric").error(),
            "MD5 fetch failed with status: 404 Not Found");
  // Still the one request from the first installation: the upper-case digest matched the cached
  // jar, and the missing MD5 file stopped the call before a download.
  EXPECT_EQ(server_.jar_requests("1.21.1"), 1u);
  server_.publish_bytes("1.21.1", jar, md5_hex(jar));
  // The MD5 file is published again first, so the id is the only thing left to refuse. Followed as
  // a path, ".." would put the mods folder directly into the game folder.
  EXPECT_EQ(
      install_hud_mod("..", "1.21.1", "fabric").error().rfind("Invalid profile id \"..\": ", 0),
      0u);
  EXPECT_FALSE(profile_has_fabric_api(".."));
}

// Only a JAR download that was tried again says so; each failure is reported with its text.
TEST_F(HudSync, TheDownloadFailureSaysWhetherItWasRetried) {
  lib::Registry registry;
  bind(registry);
  // The status decides whether a retry makes sense: 404 is final after one request, while 503 is
  // tried again until six requests have been made, and only then does the text say "after
  // retries".
  const struct {
    int status;
    std::string error;
    size_t requests;
  } cases[] = {
      {404, "Failed to download HUD mod: HTTP error: 404 Not Found", 1},
      {503, "Failed to download HUD mod after retries: HTTP error: 503 Service Unavailable", 6},
  };
  size_t reported = 0;
  for (const auto& c : cases) {
    // The published digest belongs to the text "x", which no cached jar matches, so a download is
    // attempted in both cases.
    server_.publish_bytes("1.21.1", "", md5_hex("x") + "\n", test::TlsReply{.status = c.status});
    // The server keeps counting across the cases, so the difference is compared and not the total.
    const size_t before = server_.jar_requests("1.21.1");
    EXPECT_EQ(test::outcome(registry, "install_hud_mod",
                            R"({"profileId":"p","minecraftVersion":"1.21.1","modLoader":"fabric"})"),
              std::make_pair(false, nlohmann::json(c.error).dump()));
    EXPECT_EQ(server_.jar_requests("1.21.1") - before, c.requests) << c.status;
    // Reports add up over the loop as well: one after the first case, two after the second, with
    // the newest at the end.
    const auto reports = env_.reports(++reported);
    ASSERT_EQ(reports.size(), reported);
    EXPECT_EQ(reports.back()["message"], c.error);
    EXPECT_EQ(reports.back()["action"], "downloadHudMod");
  }
}

// A profile's `mods` or the `hud-cache` replaced by a link: both commands leave what it points
// at as it was (no HUD JAR deleted or overwritten there) and say why.
TEST_F(HudSync, ALinkedModsOrCacheFolderIsLeftAlone) {
  env_.write_profiles({{"p", "1.21.1", "fabric"}});
  const std::string jar = server_.publish("1.21.1");
  lib::Registry registry;
  bind(registry);
  // The linked folder holds a Fabric API jar, so the sync considers the profile eligible and gets
  // as far as the copy. The two HUD jars are what a normal copy would overwrite and clean up.
  const std::map<std::string, std::string> linked_mods = {{"fabric-api-0.116.7+1.21.1.jar", "api"},
                                                          {"corvalith-hud-1.21.1-latest.jar", "theirs"},
                                                          {"corvalith-hud-old-1.21.1-x.jar", "older"}};
  const std::map<std::string, std::string> linked_cache = {{"corvalith-hud-1.21.1-latest.jar", "stale"}};
  // The member outside is a reference to one of the maps above, which live until the end of the
  // test.
  struct Case {
    const char* linked;
    const char* command;
    const std::map<std::string, std::string>& outside;
    const char* seen;  // in the answer or the log
  };
  const Case cases[] = {
      {"mods", "install_hud_mod", linked_mods, "Failed to create profile mods directory: "},
      {"mods", "sync_hud_mods", linked_mods, "Failed to update HUD mod for profile p: Failed to create profile mods directory: "},
      {"hud-cache", "install_hud_mod", linked_cache, "Failed to create cache directory: "},
      {"hud-cache", "sync_hud_mods", linked_cache, "Failed to create cache directory: "},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.command) + " with " + c.linked + " linked";
    testing::TempDir outside;
    test::plant_files(outside.path(), c.outside);
    // The comparison goes through string_view because comparing two char pointers would compare
    // addresses and not text.
    const stdfs::path at = std::string_view(c.linked) == "mods" ? mods("p") : hud_cache_dir();
    stdfs::remove_all(at);
    // When the cache is the linked folder, the real mods folder needs the API jar, otherwise the
    // sync would skip the profile. The earlier cases removed that folder, so this also creates it
    // again.
    if (at != mods("p")) with_fabric_api("p");
    test::plant_folder_link(outside.path(), at);
    // Taken after the link is in place and before the command, so any difference comes from the
    // command.
    const auto before = test::tree_picture(outside.path());

    test::LogCapture logs;
    const auto answer = test::call(registry, c.command,
                                   std::string_view(c.command) == "install_hud_mod"
                                       ? R"({"profileId":"p","minecraftVersion":"1.21.1","modLoader":"fabric"})"
                                       : "{}");
    EXPECT_EQ(test::tree_picture(outside.path()), before) << what;
    // A sync that cannot write into a profile tells it in the log and not as an error of the call,
    // so the answer and the matching log lines are searched together.
    std::string seen = answer.json;
    for (const auto& line : logs.matching(c.seen)) seen += "\n" + line;
    EXPECT_NE(seen.find(std::string(c.seen) + "Too many levels of symbolic links (os error 40)"), std::string::npos)
        << what << ": " << seen;
    // The installation fails as a call; the sync answers successfully and carries the failure
    // inside.
    EXPECT_EQ(answer.ok, std::string_view(c.command) == "sync_hud_mods") << what << ": " << answer.json;
    // Removing without following the link keeps the outside folder intact and frees the name for
    // the next case.
    stdfs::remove(at);  // the link only
  }
  // With the links gone the profile gets its JAR as before.
  with_fabric_api("p");
  // The cache folder went away with the last case, so this call has to create it and download the
  // jar again.
  ASSERT_TRUE(install_hud_mod("p", "1.21.1", "fabric").ok());
  EXPECT_EQ(read_file(mods("p") / "corvalith-hud-1.21.1-latest.jar"), jar);
}

}  // namespace
}  // namespace corvalith::commands::mods
