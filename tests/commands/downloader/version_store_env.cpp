/*
 * Stands up a throwaway game data folder and a loopback server holding hand-made versions, so
 * download code can be run against known bytes. The constructor points the process environment at
 * both and starts capturing events; publish_version then serves the files of one version. It works
 * from the leaves up, because the asset index holds the hashes of the objects, the version JSON
 * the hash of the index, and the manifest the hash of the version JSON. The event hook and the
 * retry clock live outside the object, so two of these environments alive at once would overwrite
 * each other's settings.
 */
#include "version_store_env.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "commands/downloader/seams.h"
#include "core/events.h"
#include "net/checksum.h"
#include "test_env.h"

namespace corvalith::test {

namespace stdfs = std::filesystem;

namespace {


// The path is part of the content, so different libraries get different hashes. For
// com/example/core/1.0/core-1.0.jar the size is 8 + 33 + 700 = 741 bytes.
std::string library_bytes(const std::string& path) { return "library " + path + std::string(700, 'l'); }

// Besides building the JSON entry, this registers the download route. Hash, size and served body
// all come from library_bytes(path), so they agree with one another.
Json artifact(FixtureServer& server, const std::string& path) {
  Json a = Json::object();
  a["path"] = path;
  a["sha1"] = VersionStoreEnv::sha1(library_bytes(path));
  a["size"] = library_bytes(path).size();
  a["url"] = server.url("/libraries/" + path);
  server.route("/libraries/" + path, Reply::file(library_bytes(path)));
  return a;
}

}  // namespace

VersionStoreEnv::VersionStoreEnv() {
  std::random_device rd;
  // Two random numbers keep test processes that run side by side out of each other's folders.
  root_ = stdfs::temp_directory_path() / ("corvalith-versions-" + std::to_string(rd()) + std::to_string(rd()));
  stdfs::create_directories(root_ / "home");
  stdfs::create_directories(root_ / "data");
  env_.set("HOME", (root_ / "home").string());
  env_.set("XDG_DATA_HOME", (root_ / "data").string());
  env_.set("CORVALITH_METADATA_URL", server_.url("/primary"));
  env_.set("CORVALITH_METADATA_FALLBACK_URL", server_.url("/fallback"));
  env_.set("CORVALITH_RESOURCES_URL", server_.url("/res"));
  env_.set("CORVALITH_LIBRARIES_URL", server_.url("/libraries"));
  env_.set("CORVALITH_API_URL", server_.base_url());
  env_.set("CORVALITH_PUBLIC_RESOLVER", "tcp://127.0.0.1:9");
  // Exception reports sent during a test land on this route, which is the one wait_for_reports
  // counts and reads.
  server_.route("/api/exceptions", Reply::json("{}"));
  commands::downloader::set_download_retry_clock(net::RetryClock{0.0, {}});
  // The callback keeps a pointer to this object, so it must be removed before the members go. The
  // lock lets events arrive on another thread while a test reads them.
  events::set_delivery([this](const std::string& name, const std::string& payload) {
    std::lock_guard lock(mu_);
    events_.push_back({name, Json::parse(payload)});
  });
}

// The delivery hook goes first, since it writes to events_. The environment variables come back
// afterwards, when env_ is destroyed.
VersionStoreEnv::~VersionStoreEnv() {
  events::set_delivery(nullptr);
  commands::downloader::set_download_retry_clock({});
  // With an error code, a failed removal doesn't throw out of the destructor.
  std::error_code ec;
  stdfs::remove_all(root_, ec);
}

std::string VersionStoreEnv::sha1(const std::string& data) {
  net::Digest d(net::HashKind::Sha1);
  d.update(data);
  return d.finish_hex();
}

// Kept by hand and must follow publish_version. The natives library has no rules, so its jars for
// all three systems are listed; the windows-only library and the one with an empty rules array are
// published but left out.
std::vector<std::string> VersionStoreEnv::library_paths_on_linux() {
  return {"com/example/core/1.0/core-1.0.jar",
          "com/example/natives/1.0/natives-1.0.jar",
          "com/example/natives/1.0/natives-1.0-natives-linux.jar",
          "com/example/natives/1.0/natives-1.0-natives-osx.jar",
          "com/example/natives/1.0/natives-1.0-natives-windows.jar",
          "com/example/linuxonly/1.0/linuxonly-1.0-natives-linux.jar"};
}

std::string VersionStoreEnv::windows_only_library_path() {
  return "com/example/winonly/1.0/winonly-1.0-natives-windows.jar";
}

// The nine fixed objects come first, then extra_assets. Sizes run from 307 bytes for s0 (7 + 300)
// to 314 for s7.
std::vector<std::pair<std::string, std::string>> VersionStoreEnv::asset_objects() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (int i = 0; i < 8; ++i) {
    out.emplace_back("minecraft/sounds/s" + std::to_string(i) + ".ogg", "sound " + std::to_string(i) + std::string(300 + i, 's'));
  }
  out.emplace_back("minecraft/sounds/copy-of-s0.ogg", out[0].second);  // same content, one file
  out.insert(out.end(), extra_assets.begin(), extra_assets.end());
  return out;
}

// Call it once per id: a second call replaces the stored JSON but adds another manifest entry.
void VersionStoreEnv::publish_version(const std::string& id) {
  Json libs = Json::array();
  {
    Json l = Json::object();
    l["name"] = "com.example:core:1.0";
    l["downloads"]["artifact"] = artifact(server_, "com/example/core/1.0/core-1.0.jar");
    libs.push_back(l);
  }
  {
    Json l = Json::object();
    l["name"] = "com.example:natives:1.0";
    l["downloads"]["artifact"] = artifact(server_, "com/example/natives/1.0/natives-1.0.jar");
    // For "linux", the natives map gives "natives-linux", which is the key of the matching jar
    // under classifiers.
    for (const char* os : {"linux", "windows", "osx"}) {
      l["downloads"]["classifiers"][std::string("natives-") + os] =
          artifact(server_, std::string("com/example/natives/1.0/natives-1.0-natives-") + os + ".jar");
      l["natives"][os] = std::string("natives-") + os;
    }
    libs.push_back(l);
  }
  {
    Json l = Json::object();
    l["name"] = "com.example:linuxonly:1.0:natives-linux";
    l["downloads"]["artifact"] = artifact(server_, "com/example/linuxonly/1.0/linuxonly-1.0-natives-linux.jar");
    l["rules"] = Json::parse(R"([{"action": "allow", "os": {"name": "linux"}}])");
    libs.push_back(l);
  }
  {
    Json l = Json::object();
    l["name"] = "com.example:winonly:1.0:natives-windows";
    l["downloads"]["artifact"] = artifact(server_, windows_only_library_path());
    l["rules"] = Json::parse(R"([{"action": "allow", "os": {"name": "windows"}}])");
    libs.push_back(l);
  }
  {
    Json l = Json::object();
    l["name"] = "com.example:emptyrules:1.0";
    l["downloads"]["artifact"] = artifact(server_, "com/example/emptyrules/1.0/emptyrules-1.0.jar");
    l["rules"] = Json::array();
    libs.push_back(l);
  }

  Json objects = Json::object();
  for (const auto& [name, content] : asset_objects()) {
    const std::string h = sha1(content);
    objects[name] = {{"hash", h}, {"size", content.size()}};
    // Objects are addressed by hash, under a folder named by its first two digits, so s0 and
    // copy-of-s0 share one route.
    server_.route("/res/" + h.substr(0, 2) + "/" + h, Reply::file(content));
  }
  // Dumped once and reused, because the version JSON states the hash and size of exactly these
  // bytes.
  const std::string index_text = Json{{"objects", objects}}.dump();
  server_.route("/indexes/" + id + ".json", Reply::json(index_text));

  Json v = Json::object();
  v["id"] = id;
  v["type"] = "release";
  v["mainClass"] = "net.minecraft.client.main.Main";
  v["arguments"] = Json::parse(R"({"game": ["--username", "${auth_player_name}"], "jvm": ["-cp", "${classpath}"]})");
  v["libraries"] = libs;
  const std::string client = client_bytes(id);
  server_.route("/client/" + id + ".jar", Reply::file(client));
  v["downloads"]["client"] = {{"sha1", sha1(client)}, {"size", client.size()}, {"url", server_.url("/client/" + id + ".jar")}};
  v["assetIndex"] = {{"id", id},
                     {"sha1", sha1(index_text)},
                     {"size", index_text.size()},
                     {"totalSize", 1234},
                     {"url", server_.url("/indexes/" + id + ".json")}};
  v["assets"] = id;
  v["javaVersion"] = {{"component", "java-runtime-delta"}, {"majorVersion", 21}};
  v["releaseTime"] = "2024-08-08T12:24:45+00:00";
  const std::string text = v.dump(2);
  // Kept as text, not as JSON, because the manifest must hash the bytes that were served.
  version_json_[id] = text;
  server_.route("/primary/v1/packages/" + id + ".json", Reply::json(text));
  server_.route("/fallback/v1/packages/" + id + ".json", Reply::json(text));
  published_.push_back(id);
  // Must come last: it reads the id and the text stored just above.
  publish_manifest();
}

void VersionStoreEnv::publish_manifest() {
  Json versions = Json::array();
  for (const auto& id : published_) {
    versions.push_back({{"id", id},
                        {"type", "release"},
                        {"url", server_.url("/primary/v1/packages/" + id + ".json")},
                        {"time", "2024-08-08T12:24:45+00:00"},
                        {"releaseTime", "2024-08-08T12:24:45+00:00"},
                        {"sha1", sha1(version_json_[id])},
                        {"complianceLevel", 1}});
  }
  // The version published last counts as the latest release; with none published the field is an
  // empty string.
  const std::string text = Json{{"latest", {{"release", published_.empty() ? "" : published_.back()}, {"snapshot", "x"}}},
                                {"versions", versions}}
                               .dump(2);
  server_.route("/primary/mc/game/version_manifest_v2.json", Reply::json(text));
  server_.route("/fallback/mc/game/version_manifest_v2.json", Reply::json(text));
}

// Throws std::out_of_range for an id that was never published.
Json VersionStoreEnv::version_json(const std::string& id) const { return Json::parse(version_json_.at(id)); }

std::vector<CapturedEvent> VersionStoreEnv::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

void VersionStoreEnv::clear_events() {
  std::lock_guard lock(mu_);
  events_.clear();
}

// The result can hold fewer than n reports when the wait runs out, or more when extra ones
// arrived, so callers should check its size.
std::vector<Json> VersionStoreEnv::wait_for_reports(size_t n) {
  corvalith::testing::eventually([&] { return server_.count("/api/exceptions") >= n; });
  std::vector<Json> out;
  for (const auto& r : server_.requests("/api/exceptions")) out.push_back(Json::parse(r.body));
  return out;
}

}  // namespace corvalith::test
