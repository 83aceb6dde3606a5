// The loader tests' world: a private roaming folder (game data and launcher folders), one
// loopback server standing in for every service the loaders talk to, retry waits shortened to
// nothing, and the events and exception reports a test caused.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "commands/loaders/loader_support.h"
#include "commands/mods/mod_support.h"
#include "core/events.h"
#include "net/checksum.h"
#include "support/fixture_server.h"
#include "test_env.h"
#include "test_paths.h"

namespace corvalith::test::loaders {

namespace stdfs = std::filesystem;

// One event as it was delivered. The payload is an ordered_json because a plain json would sort
// the keys, and tests compare the dumped text with the order that was sent.
struct Event {
  std::string name;
  nlohmann::ordered_json payload;
};

// Hashes the whole string in one update and returns hex, the form in which the tests publish
// digests and put them into documents.
inline std::string digest_hex(net::HashKind kind, const std::string& bytes) {
  net::Digest d(kind);
  d.update(bytes);
  return d.finish_hex();
}
inline std::string sha1_hex(const std::string& b) { return digest_hex(net::HashKind::Sha1, b); }

using corvalith::testing::write_file;
using corvalith::testing::read_file;
inline std::string fixture_text(const std::string& rel) { return read_file(stdfs::path(CORVALITH_FIXTURES_DIR) / rel); }

// The names in a folder; empty when it cannot be listed.
inline std::set<std::string> files_in(const stdfs::path& dir) {
  // With an error_code the iterator does not throw; on failure it equals the end iterator, so the
  // loop does not run and the set stays empty.
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : stdfs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

// A ZIP archive of (name, content) entries, deflated.
inline std::string make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out;
  ::archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  // A last block size of 1 turns off the padding of the final block, so the string ends where the
  // ZIP ends.
  archive_write_set_bytes_in_last_block(a, 1);
  // The string is passed as client data and handed back to the callback as self. The lambda
  // captures nothing because libarchive takes a plain function pointer. Returning n says that the
  // whole buffer was taken; a smaller number would mean a partial write.
  archive_write_open(
      a, &out, nullptr,
      [](::archive*, void* self, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(self)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const auto& [name, data] : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    // The size has to be set before the header is written, since it goes into the header and
    // limits the data accepted after it.
    archive_entry_set_size(e, static_cast<la_int64_t>(data.size()));
    archive_write_header(a, e);
    archive_write_data(a, data.data(), data.size());
    archive_entry_free(e);
  }
  // Closing writes the central directory, so the string is not a complete ZIP until this has run.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// Create one per test, before the first loader call. It changes environment variables, retry
// clocks and the event callback for the whole process, so two must not be alive at once.
class LoaderEnv {
 public:
  // Each variable points one service address at a path prefix of the same server, so a test can
  // tell from the path which service was asked. The resolver is set to a loopback address too,
  // which keeps name lookups away from a public one.
  LoaderEnv()
      : home_("HOME", (tmp_.path() / "home").string()),
        data_("XDG_DATA_HOME", (tmp_.path() / "roaming").string()),
        meta_("CORVALITH_FABRIC_META_URL", server_.base_url()),
        fabric_maven_("CORVALITH_FABRIC_MAVEN_URL", server_.url("/fabric-maven")),
        forge_maven_("CORVALITH_FORGE_MAVEN_URL", server_.url("/forge-maven")),
        neoforge_maven_("CORVALITH_NEOFORGE_MAVEN_URL", server_.url("/neoforge-maven")),
        modrinth_("CORVALITH_MODRINTH_API_URL", server_.url("/modrinth")),
        metadata_("CORVALITH_METADATA_URL", server_.url("/mojang")),
        libraries_("CORVALITH_LIBRARIES_URL", server_.url("/mojang-libraries")),
        api_("CORVALITH_API_URL", server_.base_url()),
        resolver_("CORVALITH_PUBLIC_RESOLVER", std::string("tcp://127.0.0.1:9")) {
    stdfs::create_directories(tmp_.path() / "home");
    stdfs::create_directories(tmp_.path() / "roaming");
    // Routed up front so that a report sent by a failing install gets a normal answer, even in
    // tests that do not look at reports.
    server_.route("/api/exceptions", Reply::json("{}"));
    commands::loaders::set_loader_retry_clock(net::RetryClock{0.0, {}});
    commands::mods::set_mod_retry_clock(net::RetryClock{0.0, {}});
    // Events may arrive on another thread, hence the lock. The callback holds this, so it must be
    // removed before the object goes away.
    events::set_delivery([this](const std::string& name, const std::string& payload) {
      std::lock_guard lock(mu_);
      events_.push_back({name, nlohmann::ordered_json::parse(payload)});
    });
  }
  // Undoes the process-wide settings while the members still exist. The ScopedEnv members are
  // destroyed after this body.
  ~LoaderEnv() {
    events::set_delivery({});
    commands::loaders::set_loader_retry_clock({});
    commands::mods::set_mod_retry_clock({});
  }

  // This folder and launcher_dir() are not created by the constructor, so a test begins with no
  // versions folder at all.
  stdfs::path game_dir() const { return tmp_.path() / "roaming" / ".corvalith"; }
  stdfs::path launcher_dir() const { return tmp_.path() / "roaming" / "Corvalith"; }
  FixtureServer& server() { return server_; }

  // Returns a copy taken under the lock, so the caller can index it while more events arrive. The
  // default name is that of the install progress events.
  std::vector<Event> events(std::string_view name = "mod-install-progress") const {
    std::lock_guard lock(mu_);
    std::vector<Event> out;
    for (const auto& e : events_)
      if (e.name == name) out.push_back(e);
    return out;
  }
  void clear_events() {
    std::lock_guard lock(mu_);
    events_.clear();
  }

  // Bodies of the exception reports posted so far, waiting (bounded) for `n` of them.
  std::vector<nlohmann::json> reports(size_t n) {
    (void)testing::eventually([&] { return server_.count("/api/exceptions") >= n; });
    // The result of the wait is dropped on purpose: if fewer than n arrive, the shorter list is
    // returned and the caller's size check fails.
    std::vector<nlohmann::json> out;
    for (const auto& r : server_.requests("/api/exceptions")) out.push_back(nlohmann::json::parse(r.body));
    return out;
  }

  // A profiles.json with (id, version, modLoader or empty for none).
  void write_profiles(const std::vector<std::tuple<std::string, std::string, std::string>>& profiles) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [id, version, loader] : profiles) {
      nlohmann::json p = {{"id", id}, {"name", id}, {"version", version}};
      // Leaves the key out for an empty loader instead of writing an empty string.
      if (!loader.empty()) p["modLoader"] = loader;
      list.push_back(p);
    }
    write_file(launcher_dir() / "profiles.json", nlohmann::json{{"profiles", list}}.dump(2));
  }

  // A vanilla version in the game data folder.
  void install_vanilla(const std::string& id, const std::string& jar = "vanilla client jar") {
    // The document has nothing but the id: enough to be found, with no downloads or parent to
    // follow.
    write_file(game_dir() / "versions" / id / (id + ".json"), nlohmann::json{{"id", id}}.dump());
    write_file(game_dir() / "versions" / id / (id + ".jar"), jar);
  }

 private:
  // tmp_ and server_ must stay above the ScopedEnv members, whose values are made from the folder
  // and the server's address. Members are destroyed in reverse order, so the variables are also
  // put back before the server and the folder go.
  testing::TempDir tmp_;
  FixtureServer server_;
  testing::ScopedEnv home_, data_, meta_, fabric_maven_, forge_maven_, neoforge_maven_, modrinth_, metadata_,
      libraries_, api_, resolver_;
  // mutable because events() is const and still has to lock.
  mutable std::mutex mu_;
  std::vector<Event> events_;  // guarded by mu_
};

}  // namespace corvalith::test::loaders
