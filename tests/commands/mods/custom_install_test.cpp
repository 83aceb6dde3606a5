#include "commands/mods/custom_install.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>

#include "commands/mods/custom_mods.h"
#include "commands/mods/mod_folders.h"
#include "commands/mods/mods.h"
#include "lib/dispatcher.h"
#include "modrinth_world.h"
#include "support/dispatch.h"
#include "support/log_capture.h"
#include "support/planted_links.h"

namespace corvalith::commands::mods {
namespace {

using test::Reply;
using test::loaders::fixture_text;
using test::mods::Jar;
using test::mods::json;
using test::mods::make_jar;
using test::mods::ModrinthWorld;
using test::mods::progress_of;
using test::loaders::read_file;
using test::mods::required_dep;
using test::mods::version_doc;
namespace stdfs = std::filesystem;
using test::loaders::files_in;
using Events = std::vector<std::tuple<std::string, uint32_t, std::string>>;

std::vector<std::string> recorded_slugs(const std::string& profile) {
  std::vector<std::string> out;
  for (const auto& m : get_profile_custom_mods(profile)) out.push_back(m.slug);
  return out;
}

// Chunky (its real project and version list, which requires Fabric API by project id) and
// Fabric API (its real project), their JARs made here and served over https.
class CatalogueInstall : public ::testing::Test {
 protected:
  CatalogueInstall() {
    world_.serve_project(json::parse(fixture_text("modrinth/modrinth-project-chunky.json")));
    for (const auto& p : json::parse(fixture_text("modrinth/modrinth-projects.json")))
      if (p["slug"] == "fabric-api") world_.serve_project(p);
    json chunky = json::parse(fixture_text("modrinth/modrinth-versions-chunky.json"));
    chunky[0]["files"] = json::array({world_.serve_jar_tls(chunky_jar_)});
    world_.serve_versions("chunky", chunky);
    world_.serve_versions("fabric-api", json::array({version_doc("api1", "P7dR8mSH", "0.140.2+1.21.11",
                                                                  json::array({world_.serve_jar_tls(api_jar_)}))}));
  }

  Result<CustomModInstallResult> install(const std::string& slug, bool deps = true) {
    return install_custom_mod("p1", slug, "1.21.11", deps, std::nullopt);
  }

  ModrinthWorld world_;
  Jar chunky_jar_ = make_jar("Chunky-Fabric-1.4.55.jar", 355'288, 7);
  Jar api_jar_ = make_jar("fabric-api-0.140.2+1.21.11.jar", 2'300'000, 8);
};

TEST_F(CatalogueInstall, InstallsTheModWithItsRequiredDependencyAndRecordsBoth) {
  test::LogCapture logs;
  auto r = install("chunky");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->success);
  EXPECT_FALSE(r->error);
  ASSERT_TRUE(r->mod_info);
  EXPECT_EQ(r->dependencies_installed, std::vector<std::string>{"0.140.2+1.21.11 of P7dR8mSH"});
  EXPECT_EQ(progress_of(world_.env()), (Events{{"Fetching chunky...", 0, "chunky"},
                                               {"Installing dependency: fabric-api...", 10, "fabric-api"},
                                               {"Installing chunky...", 50, "chunky"},
                                               {"Complete!", 100, "chunky"}}));
  EXPECT_EQ(files_in(world_.mods_dir("p1")), (std::set<std::string>{chunky_jar_.name, api_jar_.name}));
  EXPECT_EQ(read_file(world_.mods_dir("p1") / chunky_jar_.name), chunky_jar_.bytes);

  const auto records = get_profile_custom_mods("p1");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].slug, "fabric-api");
  EXPECT_EQ(records[0].modrinth_id, "P7dR8mSH");
  EXPECT_EQ(records[0].icon_url, "https://cdn.modrinth.com/data/P7dR8mSH/icon.png");
  EXPECT_EQ(records[1].slug, "chunky");
  EXPECT_EQ(records[1].name, "Chunky 1.4.55");
  EXPECT_EQ(records[1].version, "1.4.55");
  EXPECT_EQ(records[1].file_size, chunky_jar_.bytes.size());
  EXPECT_FALSE(records[1].is_manual);
  EXPECT_EQ(records[1].installed_at.substr(records[1].installed_at.size() - 6), "+00:00");
  EXPECT_EQ(to_json(*r->mod_info), to_json(records[1]));
  // Each version list asked once: the second question of the installation hits the cache.
  EXPECT_EQ(world_.version_requests("chunky"), 1u);
  EXPECT_EQ(world_.version_requests("fabric-api"), 1u);
  EXPECT_TRUE(logs.has("Installed mod chunky (1.4.55) for profile p1"));

  const Json answer = to_json(*r);
  EXPECT_EQ(answer.begin().key(), "success");
  EXPECT_TRUE(answer["error"].is_null());

  // Asked again: already recorded, no version looked up, nothing fetched.
  world_.env().clear_events();
  const size_t jars = world_.tls_requests();
  auto again = install("chunky");
  EXPECT_TRUE(again->success);
  EXPECT_FALSE(again->mod_info);
  EXPECT_EQ(again->error, "Mod is already installed");
  EXPECT_EQ(std::get<0>(progress_of(world_.env()).back()), "Already installed");
  EXPECT_EQ(world_.tls_requests(), jars);
  // Named by its project id, the same mod is the same record.
  EXPECT_EQ(install("fALzjamp", false)->error, "Mod is already installed");

  // Removed: the file and the record go; the dependency stays.
  ASSERT_TRUE(remove_custom_mod("p1", "chunky").ok());
  EXPECT_EQ(files_in(world_.mods_dir("p1")), std::set<std::string>{api_jar_.name});
  EXPECT_EQ(recorded_slugs("p1"), std::vector<std::string>{"fabric-api"});
}

// A file already in place that passes its digest is recorded without a request; one that does
// not is fetched again.
TEST_F(CatalogueInstall, AnIntactFileInPlaceIsNotFetchedAgain) {
  test::loaders::write_file(world_.mods_dir("p1") / chunky_jar_.name, chunky_jar_.bytes);
  auto r = install("chunky", false);
  ASSERT_TRUE(r.ok() && r->success) << (r.ok() ? r->error.value_or("") : r.error());
  EXPECT_EQ(world_.tls_requests(), 0u);
  EXPECT_EQ(r->mod_info->file_size, chunky_jar_.bytes.size());

  ASSERT_TRUE(remove_custom_mod("p1", "chunky").ok());
  test::loaders::write_file(world_.mods_dir("p1") / chunky_jar_.name, std::string(chunky_jar_.bytes.size(), 'x'));
  ASSERT_TRUE(install("chunky", false)->success);
  EXPECT_EQ(world_.tls_requests(), 1u);
  EXPECT_EQ(read_file(world_.mods_dir("p1") / chunky_jar_.name), chunky_jar_.bytes);
}

// A profile's `mods` replaced by a link: the install leaves what it points at as it was (no JAR
// written or replaced there) and answers why. A link planted where a JAR goes is replaced by
// the verified file, never written through; the download's own folder does not stay.
TEST_F(CatalogueInstall, ALinkedModsFolderIsLeftAlone) {
  lib::Registry registry;
  bind(registry);
  testing::TempDir outside;
  test::plant_files(outside.path(), {{chunky_jar_.name, "theirs"}, {api_jar_.name, "also theirs"}});
  const stdfs::path mods = world_.mods_dir("p1");
  test::plant_folder_link(outside.path(), mods);
  const auto before = test::tree_picture(outside.path());
  const std::string payload =
      R"({"profileId":"p1","slug":"chunky","minecraftVersion":"1.21.11","installDependencies":true})";
  EXPECT_EQ(test::outcome(registry, "install_custom_mod", payload),
            std::make_pair(false, std::string(R"x("Failed to create mods directory: Too many levels of symbolic links (os error 40)")x")));
  EXPECT_EQ(test::tree_picture(outside.path()), before);
  EXPECT_EQ(world_.tls_requests(), 0u);
  EXPECT_TRUE(get_profile_custom_mods("p1").empty());

  stdfs::remove(mods);  // the link only
  stdfs::create_directories(mods);
  stdfs::create_symlink(outside.path() / chunky_jar_.name, mods / chunky_jar_.name);
  const auto answer = test::call(registry, "install_custom_mod", payload);
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_TRUE(json::parse(answer.json)["success"].get<bool>()) << answer.json;
  EXPECT_EQ(test::tree_picture(outside.path()), before);
  EXPECT_FALSE(stdfs::is_symlink(mods / chunky_jar_.name));
  EXPECT_EQ(read_file(mods / chunky_jar_.name), chunky_jar_.bytes);
  EXPECT_EQ(files_in(mods), (std::set<std::string>{chunky_jar_.name, api_jar_.name}));
}

// A record counts only while its file is there: after the mods are set aside, cleared or
// deleted by hand, installing puts the file back and the mod keeps one record. Set aside, the
// records go with the files into the dated folder.
TEST_F(CatalogueInstall, RecordsFollowTheirFiles) {
  ASSERT_TRUE(install("chunky")->mod_info);
  const stdfs::path chunky = world_.mods_dir("p1") / chunky_jar_.name;

  auto aside = set_aside_profile_mods("p1");
  ASSERT_TRUE(aside.ok() && aside->has_value());
  EXPECT_TRUE(get_profile_custom_mods("p1").empty());
  auto kept = parse_profile_mods(read_file(stdfs::path(**aside) / "mods.json"));
  ASSERT_TRUE(kept.ok()) << kept.error();
  ASSERT_EQ(kept->custom_mods.size(), 2u);
  EXPECT_EQ(kept->custom_mods[1].filename, chunky_jar_.name);

  // A record left by hand beside a file that is gone (the state before this mend) gives way too.
  ASSERT_TRUE(update_profile_mods("p1", [&](std::vector<CustomModInfo>& list) {
    list = kept->custom_mods;
    return true;
  }).ok());
  auto again = install("chunky");
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_TRUE(again->success);
  ASSERT_TRUE(again->mod_info) << again->error.value_or("");
  EXPECT_EQ(again->dependencies_installed.size(), 1u);
  EXPECT_EQ(read_file(chunky), chunky_jar_.bytes);
  EXPECT_EQ(recorded_slugs("p1"), (std::vector<std::string>{"fabric-api", "chunky"}));

  // Deleted by hand: fetched again, still one record. Disabled in place: installed.
  stdfs::remove(chunky);
  ASSERT_TRUE(install("chunky", false)->mod_info);
  EXPECT_TRUE(stdfs::exists(chunky));
  EXPECT_EQ(recorded_slugs("p1"), (std::vector<std::string>{"fabric-api", "chunky"}));
  stdfs::rename(chunky, chunky.string() + ".disabled");
  EXPECT_EQ(install("chunky", false)->error, "Mod is already installed");

  clear_profile_mods("p1");
  EXPECT_TRUE(get_profile_custom_mods("p1").empty());
  ASSERT_TRUE(install("chunky", false)->mod_info);
  EXPECT_EQ(recorded_slugs("p1"), std::vector<std::string>{"chunky"});
}

TEST_F(CatalogueInstall, AWrongDigestLeavesNoFileAndKeepsTheDependencyRecorded) {
  // Chunky's own JAR is served with other bytes than its published digests.
  json chunky = json::parse(fixture_text("modrinth/modrinth-versions-chunky.json"));
  json file = world_.serve_jar_tls(chunky_jar_);
  file["hashes"]["sha512"] = std::string(128, 'a');
  chunky[0]["files"] = json::array({file});
  world_.serve_versions("chunky", chunky);

  auto r = install("chunky");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE(r->success);
  EXPECT_EQ(r->error->rfind("Download failed: SHA512 mismatch: expected " + std::string(128, 'a'), 0), 0u)
      << *r->error;
  EXPECT_EQ(std::get<0>(progress_of(world_.env()).back()), "Failed");
  EXPECT_EQ(files_in(world_.mods_dir("p1")), std::set<std::string>{api_jar_.name});
  // The dependency this call installed is recorded, so it can be seen and removed.
  EXPECT_EQ(r->dependencies_installed.size(), 1u);
  EXPECT_EQ(recorded_slugs("p1"), std::vector<std::string>{"fabric-api"});
}

TEST(CatalogueInstallRoads, NoVersionAndNoFilesAreAnswers) {
  ModrinthWorld world;
  test::LogCapture logs;
  world.serve_versions("absent", json::array());
  auto none = install_custom_mod("p1", "absent", "1.21.1", true, std::nullopt);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->success);
  EXPECT_EQ(none->error, "No compatible version found for absent");
  EXPECT_TRUE(logs.has("Failed to install required dependencies for absent: No compatible version found for absent"));

  world.serve_versions("empty", json::array({version_doc("e", "E", "1", json::array())}));
  EXPECT_EQ(install_custom_mod("p1", "empty", "1.21.1", false, std::nullopt)->error, "No files found for mod version");

  // A Modrinth failure is not "no version".
  world.server().route(ModrinthWorld::api("/project/down/version"), Reply::status_only(503));
  EXPECT_EQ(install_custom_mod("p1", "down", "1.21.1", false, "neoforge")->error,
            "Failed to fetch versions of down: Modrinth is unavailable (HTTP 503 Service Unavailable)");

  // A file name from Modrinth that is not a plain name is refused.
  Jar jar = make_jar("x.jar", 2000);
  json file = world.serve_jar(jar);
  file["filename"] = "../escape.jar";
  world.serve_versions("sly", json::array({version_doc("s", "S", "1", json::array({file}))}));
  auto sly = install_custom_mod("p1", "sly", "1.21.1", false, std::nullopt);
  EXPECT_EQ(sly->error->rfind("Refused mod file name \"../escape.jar\"", 0), 0u) << *sly->error;
  EXPECT_FALSE(stdfs::exists(world.profile_dir("p1") / "escape.jar"));
  // Nor is one holding a line break, which would forge lines wherever the name is listed.
  file["filename"] = "a\nb.jar";
  world.serve_versions("broken", json::array({version_doc("b", "B", "1", json::array({file}))}));
  auto broken = install_custom_mod("p1", "broken", "1.21.1", false, std::nullopt);
  EXPECT_EQ(*broken->error, "Refused mod file name \"a\\nb.jar\": invalid path: control characters are not allowed");
  EXPECT_FALSE(stdfs::exists(world.profile_dir("p1") / "a\nb.jar"));

  EXPECT_FALSE(install_custom_mod("..", "sly", "1.21.1", false, std::nullopt).ok());
  EXPECT_TRUE(get_profile_custom_mods("p1").empty());
}

// Mods that require each other: each installed once, the chosen one by the command itself,
// and the walk ends. A dependency whose file is in place under another form of its slug is not
// fetched, and its own dependencies are still walked.
TEST(CatalogueInstallRoads, DependencyWalkThroughACycle) {
  ModrinthWorld world;
  world.add_mod("A1", "alpha", json::array({required_dep("B1")}));
  world.add_mod("B1", "beta", json::array({required_dep("A1"), required_dep("C1")}));
  world.add_mod("C1", "gamma_lib");
  test::loaders::write_file(world.mods_dir("p1") / "Gamma-Lib-1.0.jar", "present");

  auto r = install_custom_mod("p1", "alpha", "1.21.1", true, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->success);
  ASSERT_TRUE(r->mod_info);
  EXPECT_EQ(r->dependencies_installed, std::vector<std::string>{"1.0.0 of B1"});
  EXPECT_EQ(recorded_slugs("p1"), (std::vector<std::string>{"beta", "alpha"}));
  EXPECT_EQ(world.server().count("/cdn/alpha-1.0.0.jar"), 1u);
  EXPECT_EQ(world.server().count("/cdn/gamma_lib-1.0.0.jar"), 0u);
  EXPECT_EQ(world.version_requests("gamma_lib"), 1u);
  EXPECT_EQ(progress_of(world.env()).size(), 4u);
}

// A required dependency without a version: one warning when its installation is tried, a
// second when the walk reaches it; the chosen mod still goes in.
TEST(CatalogueInstallRoads, ADependencyWithoutAVersionIsSkipped) {
  ModrinthWorld world;
  test::LogCapture logs;
  world.add_mod("O1", "omega", json::array({required_dep("Z9")}));
  world.serve_project(test::mods::project_doc("Z9", "zeta"));
  world.serve_versions("zeta", json::array());
  auto r = install_custom_mod("p1", "omega", "1.21.1", true, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->success);
  EXPECT_TRUE(r->dependencies_installed.empty());
  EXPECT_TRUE(logs.has("Failed to install dependency zeta: No compatible version found for zeta"));
  EXPECT_TRUE(logs.has("Failed to install required dependencies for omega: No compatible version found for zeta"));
  EXPECT_EQ(recorded_slugs("p1"), std::vector<std::string>{"omega"});
  // Without the dependency step nothing of it is looked at.
  ASSERT_TRUE(remove_custom_mod("p1", "omega").ok());
  world.server().clear_log();
  ASSERT_TRUE(install_custom_mod("p1", "omega", "1.21.1", false, std::nullopt)->success);
  EXPECT_EQ(world.server().count(ModrinthWorld::api("/project/Z9")), 0u);
}

// The mod's project and version list go out together, and so do the look-ups of the three
// dependencies it requires.
TEST(CatalogueInstallRoads, LookUpsThatDoNotWaitForEachOtherGoOutTogether) {
  ModrinthWorld world;
  test::mods::Meeting chosen(2), deps(3);
  json dependencies = json::array();
  for (const std::string id : {"D1", "D2", "D3"}) {
    world.add_mod(id, "dep-" + id);
    deps.hold(world.server(), ModrinthWorld::api("/project/" + id), test::mods::project_doc(id, "dep-" + id).dump());
    dependencies.push_back(required_dep(id));
  }
  const Jar hub = world.add_mod("H1", "hub", dependencies);
  chosen.hold(world.server(), ModrinthWorld::api("/project/hub"), test::mods::project_doc("H1", "hub").dump());
  chosen.hold(world.server(), ModrinthWorld::api("/project/hub/version"),
              json::array({version_doc("v-hub", "H1", "1.0.0", json::array({world.serve_jar(hub)}), dependencies)})
                  .dump());

  auto r = install_custom_mod("p1", "hub", "1.21.1", true, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->success && r->mod_info);
  EXPECT_TRUE(chosen.met());
  EXPECT_TRUE(deps.met());
  EXPECT_EQ(r->dependencies_installed, (std::vector<std::string>{"1.0.0 of D1", "1.0.0 of D2", "1.0.0 of D3"}));
  EXPECT_EQ(recorded_slugs("p1"), (std::vector<std::string>{"dep-D1", "dep-D2", "dep-D3", "hub"}));
  for (const std::string slug : {"dep-D1", "dep-D2", "dep-D3"}) EXPECT_EQ(world.version_requests(slug), 1u) << slug;
}

// The chosen mod's file goes out as soon as its version is known, while its dependency is
// still looked up (each held until the other is asked for); its record still comes last.
TEST(CatalogueInstallRoads, TheChosenFileDownloadsWhileItsDependencyIsLookedUp) {
  ModrinthWorld world;
  test::mods::Meeting ahead(2);
  const Jar dep = make_jar("dep-D1-1.0.0.jar", 4096, 11);
  world.serve_versions("dep-D1", json::array({version_doc("v-D1", "D1", "1.0.0", json::array({world.serve_jar(dep)}))}));
  ahead.hold(world.server(), ModrinthWorld::api("/project/D1"), test::mods::project_doc("D1", "dep-D1").dump());
  const Jar hub = make_jar("hub-1.0.0.jar", 4096, 12);
  ahead.hold(world.server(), "/cdn/" + hub.name, hub.bytes, "application/java-archive");
  world.serve_project(test::mods::project_doc("H1", "hub"));
  world.serve_versions("hub", json::array({version_doc(
                                  "v-hub", "H1", "1.0.0",
                                  json::array({ModrinthWorld::file_doc(hub, world.server().url("/cdn/" + hub.name), true)}),
                                  json::array({required_dep("D1")}))}));

  auto r = install_custom_mod("p1", "hub", "1.21.1", true, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(ahead.met());
  EXPECT_TRUE(r->success && r->mod_info);
  EXPECT_EQ(r->dependencies_installed, std::vector<std::string>{"1.0.0 of D1"});
  EXPECT_EQ(recorded_slugs("p1"), (std::vector<std::string>{"dep-D1", "hub"}));
  EXPECT_EQ(files_in(world.mods_dir("p1")), (std::set<std::string>{dep.name, hub.name}));
}

// The dependencies' files download together (each held until all three are asked for). The
// one that fails its digest leaves neither file nor record; the others and the chosen mod are
// placed and recorded in the order met.
TEST(CatalogueInstallRoads, OneFailedFileOfSeveralInFlightLeavesOnlyItsOwnGap) {
  ModrinthWorld world;
  test::LogCapture logs;
  test::mods::Meeting files(3);
  json dependencies = json::array();
  for (const std::string id : {"D1", "D2", "D3"}) {
    const Jar jar = make_jar("dep-" + id + "-1.0.0.jar", 300'000, static_cast<uint32_t>(id[1]));
    files.hold(world.server(), "/cdn/" + jar.name, jar.bytes, "application/java-archive");
    json file = ModrinthWorld::file_doc(jar, world.server().url("/cdn/" + jar.name), true);
    if (id == "D2") file["hashes"]["sha512"] = std::string(128, 'b');
    world.serve_project(test::mods::project_doc(id, "dep-" + id));
    world.serve_versions("dep-" + id, json::array({version_doc("v-" + id, id, "1.0.0", json::array({file}))}));
    dependencies.push_back(required_dep(id));
  }
  const Jar hub = world.add_mod("H1", "hub", dependencies);

  auto r = install_custom_mod("p1", "hub", "1.21.1", true, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(files.met());
  EXPECT_TRUE(r->success && r->mod_info);
  EXPECT_EQ(r->dependencies_installed, (std::vector<std::string>{"1.0.0 of D1", "1.0.0 of D3"}));
  EXPECT_EQ(recorded_slugs("p1"), (std::vector<std::string>{"dep-D1", "dep-D3", "hub"}));
  EXPECT_EQ(files_in(world.mods_dir("p1")),
            (std::set<std::string>{"dep-D1-1.0.0.jar", "dep-D3-1.0.0.jar", hub.name}));
  EXPECT_TRUE(logs.has("Failed to install dependency dep-D2: Download failed: SHA512 mismatch"));
  EXPECT_EQ(world.server().count("/cdn/dep-D2-1.0.0.jar"), 1u);
}

TEST(CatalogueInstallRoads, TenInstallsAtOnceAllStayRecorded) {
  ModrinthWorld world;
  std::vector<std::future<Result<CustomModInstallResult>>> runs;
  for (int i = 0; i < 10; ++i) world.add_mod("ID" + std::to_string(i), "mod" + std::to_string(i));
  for (int i = 0; i < 10; ++i)
    runs.push_back(std::async(std::launch::async, [i] {
      return install_custom_mod("p1", "mod" + std::to_string(i), "1.21.1", false, std::nullopt);
    }));
  for (auto& r : runs) {
    auto v = r.get();
    ASSERT_TRUE(v.ok()) << v.error();
    EXPECT_TRUE(v->success && v->mod_info);
  }
  auto slugs = recorded_slugs("p1");
  EXPECT_EQ(std::set<std::string>(slugs.begin(), slugs.end()).size(), 10u);
  EXPECT_EQ(slugs.size(), 10u);
}

// The same mod twice at once: one download, one record. Two mods sharing a dependency at
// once: the dependency is fetched and recorded once.
TEST(CatalogueInstallRoads, OverlappingInstallsOfTheSameFiles) {
  ModrinthWorld world;
  world.add_mod("L1", "shared-lib", json::array(), 200'000);
  world.add_mod("M1", "left", json::array({required_dep("L1")}));
  world.add_mod("M2", "right", json::array({required_dep("L1")}));
  auto run = [](std::string slug) {
    return std::async(std::launch::async, [slug] { return install_custom_mod("p1", slug, "1.21.1", true, std::nullopt); });
  };
  auto a = run("left"), b = run("left");
  auto ra = a.get(), rb = b.get();
  ASSERT_TRUE(ra.ok() && rb.ok());
  EXPECT_TRUE(ra->success && rb->success);
  EXPECT_EQ((ra->mod_info ? 1 : 0) + (rb->mod_info ? 1 : 0), 1);
  EXPECT_EQ(world.server().count("/cdn/left-1.0.0.jar"), 1u);

  auto c = run("right");
  ASSERT_TRUE(c.get()->success);
  auto slugs = recorded_slugs("p1");
  EXPECT_EQ(std::count(slugs.begin(), slugs.end(), "shared-lib"), 1);
  EXPECT_EQ(std::count(slugs.begin(), slugs.end(), "left"), 1);
  EXPECT_EQ(std::count(slugs.begin(), slugs.end(), "right"), 1);
  EXPECT_EQ(world.server().count("/cdn/shared-lib-1.0.0.jar"), 1u);
}

// Ten installs at once that share one dependency whose record was left behind by its deleted file:
// the dependency is fetched once and recorded once.
TEST(CatalogueInstallRoads, TenInstallsShareOneDependency) {
  ModrinthWorld world;
  world.add_mod("L1", "shared-lib", json::array(), 200'000);
  for (int i = 0; i < 10; ++i) world.add_mod("M" + std::to_string(i), "user" + std::to_string(i), json::array({required_dep("L1")}));
  ASSERT_TRUE(install_custom_mod("p1", "shared-lib", "1.21.1", false, std::nullopt)->mod_info);
  const auto recorded_lib = get_profile_custom_mods("p1");
  stdfs::remove(world.mods_dir("p1") / "shared-lib-1.0.0.jar");

  std::vector<std::future<Result<CustomModInstallResult>>> runs;
  for (int i = 0; i < 10; ++i)
    runs.push_back(std::async(std::launch::async, [i] {
      return install_custom_mod("p1", "user" + std::to_string(i), "1.21.1", true, std::nullopt);
    }));
  for (auto& r : runs) {
    auto v = r.get();
    ASSERT_TRUE(v.ok()) << v.error();
    EXPECT_TRUE(v->success && v->mod_info);
  }
  auto slugs = recorded_slugs("p1");
  EXPECT_EQ(slugs.size(), 11u);
  EXPECT_EQ(std::count(slugs.begin(), slugs.end(), "shared-lib"), 1);
  EXPECT_EQ(world.server().count("/cdn/shared-lib-1.0.0.jar"), 2u);  // the first install, then once
  EXPECT_TRUE(stdfs::exists(world.mods_dir("p1") / "shared-lib-1.0.0.jar"));
  EXPECT_EQ(recorded_lib.size(), 1u);
}

// Ten installs at once through the dispatcher, each of a mod that requires one shared library.
// The library's file is held until all ten have set out to install it, so that none finds it in
// place: one of them fetches it and names it; the others take its file, record it if need be,
// and do not claim to have installed it.
TEST(CatalogueInstallRoads, TenInstallsAtOnceNameTheSharedDependencyOnlyWhereItWasFetched) {
  ModrinthWorld world;
  lib::Registry registry;
  bind(registry);
  const Jar lib = world.add_mod("L1", "shared-lib", json::array(), 200'000);
  auto setting_out = [&] {
    size_t n = 0;
    for (const auto& [status, current, item] : progress_of(world.env()))
      if (status == "Installing dependency: shared-lib...") ++n;
    return n;
  };
  std::atomic<bool> all_set_out{false};
  Reply held = Reply::file(lib.bytes);
  held.before = [&] { all_set_out = corvalith::testing::eventually([&] { return setting_out() >= 10; }); };
  world.server().route("/cdn/" + lib.name, held);
  for (int i = 0; i < 10; ++i) world.add_mod("M" + std::to_string(i), "user" + std::to_string(i), json::array({required_dep("L1")}));

  struct Answers {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::pair<bool, std::string>> got;  // guarded by mu
  } answers;
  for (int i = 0; i < 10; ++i) {
    lib::Call call;
    call.name = "install_custom_mod";
    call.payload = json{{"profileId", "p1"}, {"slug", "user" + std::to_string(i)}, {"minecraftVersion", "1.21.1"},
                        {"installDependencies", true}}
                       .dump();
    call.respond = [&answers](bool ok, std::string text) {
      std::lock_guard lock(answers.mu);
      answers.got.emplace_back(ok, std::move(text));
      answers.cv.notify_all();
    };
    ASSERT_TRUE(lib::dispatch(std::move(call), registry));
  }
  {
    std::unique_lock lock(answers.mu);
    ASSERT_TRUE(answers.cv.wait_for(lock, std::chrono::seconds(120), [&] { return answers.got.size() == 10; }));
  }
  EXPECT_TRUE(all_set_out) << "the installs did not all set out for the library while its file was held";
  size_t naming = 0;
  for (const auto& [ok, text] : answers.got) {
    ASSERT_TRUE(ok) << text;
    const json answer = json::parse(text);
    EXPECT_TRUE(answer["success"].get<bool>()) << text;
    EXPECT_FALSE(answer["mod_info"].is_null()) << text;
    const json names = answer["dependencies_installed"];
    EXPECT_TRUE(names.empty() || names == json::array({"1.0.0 of L1"})) << text;
    naming += names.size();
  }
  EXPECT_EQ(naming, 1u);
  EXPECT_EQ(world.server().count("/cdn/" + lib.name), 1u);
  EXPECT_EQ(read_file(world.mods_dir("p1") / lib.name), lib.bytes);
  auto slugs = recorded_slugs("p1");
  EXPECT_EQ(slugs.size(), 11u);
  EXPECT_EQ(std::count(slugs.begin(), slugs.end(), "shared-lib"), 1);
}

}  // namespace
}  // namespace corvalith::commands::mods
