// A temporary HOME with XDG_DATA_HOME below it, a registry with the launcher-data commands,
// and a way to call them through the dispatcher as the interface does.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>

#include "commands/files/files.h"
#include "commands/profiles/profiles.h"
#include "commands/settings/settings.h"
#include "lib/command.h"
#include "lib/dispatcher.h"
#include "test_env.h"

namespace corvalith::test {

namespace stdfs = std::filesystem;

struct HomeAnswer {
  bool ok = false;
  std::string json;  // compact JSON of the value, or the JSON string of the rejection
  Json value() const { return Json::parse(json); }
  std::string error() const { return ok ? std::string() : Json::parse(json).get<std::string>(); }
};

class DataHome : public ::testing::Test {
 protected:
  DataHome()
      : home_env_("HOME", home_.path().string()),
        xdg_env_("XDG_DATA_HOME", (home_.path() / "data").string()) {
    commands::settings::bind(registry_);
    commands::profiles::bind(registry_);
    commands::files::bind(registry_);
  }

  stdfs::path home() const { return home_.path(); }
  stdfs::path launcher_dir() const { return home_.path() / "data" / "Corvalith"; }
  stdfs::path game_dir() const { return home_.path() / "data" / ".corvalith"; }
  stdfs::path profiles_dir() const { return game_dir() / "profiles"; }

  // Calls a command by name with a JSON payload, waiting for the answer (tasks included).
  HomeAnswer call(std::string name, std::string payload = "{}") {
    auto promise = std::make_shared<std::promise<HomeAnswer>>();
    auto future = promise->get_future();
    lib::Call c;
    c.name = std::move(name);
    c.payload = std::move(payload);
    c.respond = [promise](bool ok, std::string json) { promise->set_value({ok, std::move(json)}); };
    EXPECT_TRUE(lib::dispatch(std::move(c), registry_));
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer";
      return {};
    }
    return future.get();
  }

  static void write(const stdfs::path& p, std::string_view text) {
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  static std::string read(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Files beside `p` whose names begin with its name followed by ".corrupt-".
  static std::vector<stdfs::path> kept_aside(const stdfs::path& p) {
    std::vector<stdfs::path> out;
    std::error_code ec;
    for (const auto& e : stdfs::directory_iterator(p.parent_path(), ec))
      if (e.path().filename().string().starts_with(p.filename().string() + ".corrupt-")) out.push_back(e.path());
    return out;
  }

  corvalith::testing::TempDir home_;
  corvalith::testing::ScopedEnv home_env_, xdg_env_;
  lib::Registry registry_;
};

}  // namespace corvalith::test
