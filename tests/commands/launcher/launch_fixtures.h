// Helpers of the launch tests: a game data folder in a temporary HOME with the published
// version documents copied in, and small file helpers.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "test_env.h"
#include "test_paths.h"

namespace corvalith::test::launch {

namespace stdfs = std::filesystem;

using corvalith::testing::write_file;
using corvalith::testing::read_file;

inline stdfs::path mojang_fixture(const std::string& id) {
  return stdfs::path(CORVALITH_FIXTURES_DIR) / "mojang" / (id + ".json");
}

// HOME and XDG_DATA_HOME in a temporary folder; the game data folder is <tmp>/data/.corvalith.
class GameHome {
 public:
  GameHome()
      : home_("HOME", dir_.path().string()), data_("XDG_DATA_HOME", (dir_.path() / "data").string()) {
    stdfs::create_directories(game_data());
  }
  const stdfs::path& root() const { return dir_.path(); }
  stdfs::path game_data() const { return dir_.path() / "data" / ".corvalith"; }
  stdfs::path launcher() const { return dir_.path() / "data" / "Corvalith"; }
  stdfs::path version_json(const std::string& id) const { return game_data() / "versions" / id / (id + ".json"); }
  // Copies a published document in as versions/<id>/<id>.json.
  void install_fixture(const std::string& id, const stdfs::path& source) const {
    write_file(version_json(id), read_file(source));
  }

 private:
  testing::TempDir dir_;
  testing::ScopedEnv home_, data_;
};

}  // namespace corvalith::test::launch
