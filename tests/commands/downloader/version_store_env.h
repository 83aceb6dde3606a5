// A temporary game data folder and a loopback server that plays the game publisher's
// services (metadata primary and fallback, resources, libraries, the maker's API for
// reports), with a small hand-made version: a few libraries of every rule kind and assets.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/json.h"
#include "support/fixture_server.h"
#include "test_env.h"

namespace corvalith::test {

struct CapturedEvent {
  std::string name;
  Json payload;
};

class VersionStoreEnv {
 public:
  VersionStoreEnv();
  ~VersionStoreEnv();

  std::filesystem::path root() const { return root_; }
  std::filesystem::path game_dir() const { return root_ / "data" / ".corvalith"; }
  FixtureServer& server() { return server_; }

  // The hand-made version `id`: registers its version JSON, client, libraries, asset index and
  // objects on the server. `manifest_ids` lists the versions of the manifest served.
  void publish_version(const std::string& id);
  void publish_manifest();
  std::string version_json_text(const std::string& id) const { return version_json_.at(id); }
  Json version_json(const std::string& id) const;

  // What the hand-made version is made of (paths relative to the game data folder).
  static std::vector<std::string> library_paths_on_linux();
  static std::string windows_only_library_path();
  std::string client_bytes(const std::string& id) const { return "client of " + id + std::string(4000, 'c'); }
  std::vector<std::pair<std::string, std::string>> asset_objects() const;  // (name, content)
  // Objects added to the asset index of versions published from now on.
  std::vector<std::pair<std::string, std::string>> extra_assets;
  static std::string sha1(const std::string& data);

  std::vector<CapturedEvent> events() const;
  void clear_events();
  // Waits (bounded) until `n` exception reports reached the API; answers their bodies.
  std::vector<Json> wait_for_reports(size_t n);

 private:
  std::filesystem::path root_;
  FixtureServer server_;
  testing::ScopedEnvs env_;  // set while the store lives, restored after
  std::map<std::string, std::string> version_json_;
  std::vector<std::string> published_;
  mutable std::mutex mu_;
  std::vector<CapturedEvent> events_;  // guarded by mu_
};

}  // namespace corvalith::test
