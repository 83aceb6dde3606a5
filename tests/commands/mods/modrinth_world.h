// Modrinth as the mod tests see it: the loader tests' world (LoaderEnv, with the API base at
// /modrinth of its fixture server), the real documents of tests/fixtures/modrinth served there,
// and JARs made in the test (real ZIP archives with their real SHA-1 and SHA-512) served from
// the same server over http on loopback, or from a TLS server.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/mods/mod_download.h"
#include "commands/mods/modrinth_cache.h"
#include "../loaders/loader_env.h"
#include "support/tls_server.h"

namespace corvalith::test::mods {

using nlohmann::json;
using loaders::digest_hex;
using loaders::fixture_text;
using loaders::LoaderEnv;
using loaders::make_zip;
namespace stdfs = std::filesystem;

struct Jar {
  std::string name;
  std::string bytes;
  std::string sha1, sha512;
};

// A ZIP archive of about `size` bytes: one entry of bytes that do not compress.
inline Jar make_jar(const std::string& name, size_t size, uint32_t seed = 1) {
  std::string body(size > 200 ? size - 200 : 1, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : body) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  Jar j{name, make_zip({{"fabric.mod.json", R"({"id":")" + name + R"("})"}, {"data.bin", body}}), {}, {}};
  j.sha1 = digest_hex(net::HashKind::Sha1, j.bytes);
  j.sha512 = digest_hex(net::HashKind::Sha512, j.bytes);
  return j;
}

// The first version of a real version list, with our id, project, number, files and
// dependencies (the other keys as Modrinth sent them).
inline json version_doc(const std::string& id, const std::string& project_id, const std::string& number,
                        json files, json dependencies = json::array(), const std::string& type = "release") {
  json v = json::parse(fixture_text("modrinth/modrinth-versions-chunky.json"))[0];
  v["id"] = id;
  v["project_id"] = project_id;
  v["name"] = number + " of " + project_id;
  v["version_number"] = number;
  v["version_type"] = type;
  v["files"] = std::move(files);
  v["dependencies"] = std::move(dependencies);
  return v;
}

inline json required_dep(const std::string& project_id) {
  return {{"version_id", nullptr}, {"project_id", project_id}, {"file_name", nullptr}, {"dependency_type", "required"}};
}

// The project document of a real answer, with our id and slug.
inline json project_doc(const std::string& id, const std::string& slug) {
  json p = json::parse(fixture_text("modrinth/modrinth-project-chunky.json"));
  p["id"] = id;
  p["slug"] = slug;
  p["title"] = slug + " title";
  p["icon_url"] = "https://cdn.modrinth.com/data/" + id + "/icon.png";
  return p;
}

// The mod tests' world. Resets the process-wide Modrinth cache on both ends, so that no test
// sees another's entries.
class ModrinthWorld {
 public:
  ModrinthWorld() {
    commands::mods::for_tests::reset_modrinth_cache_global();
    commands::mods::for_tests::set_mod_download_config(std::nullopt);
  }
  ~ModrinthWorld() {
    commands::mods::for_tests::reset_modrinth_cache_global();
    commands::mods::for_tests::set_mod_download_config(std::nullopt);
  }

  LoaderEnv& env() { return env_; }
  const LoaderEnv& env() const { return env_; }
  FixtureServer& server() { return env_.server(); }
  static std::string api(const std::string& path) { return "/modrinth/v2" + path; }

  void serve_project(const std::string& id_or_slug, const json& project) {
    server().route(api("/project/" + id_or_slug), Reply::json(project.dump()));
  }
  // Under both its id and its slug, as Modrinth answers.
  void serve_project(const json& project) {
    serve_project(project["id"].get<std::string>(), project);
    serve_project(project["slug"].get<std::string>(), project);
  }
  void serve_versions(const std::string& slug, const json& list) {
    server().route(api("/project/" + slug + "/version"), Reply::json(list.dump()));
  }
  size_t version_requests(const std::string& slug) {
    return env_.server().count(api("/project/" + slug + "/version"));
  }

  // The JAR over http on loopback; a Modrinth file object pointing at it.
  json serve_jar(const Jar& jar, bool with_hashes = true) {
    server().route("/cdn/" + jar.name, Reply::file(jar.bytes));
    return file_doc(jar, server().url("/cdn/" + jar.name), with_hashes);
  }
  // The JAR over https; the client trusts the test CA while the world lives.
  json serve_jar_tls(const Jar& jar) {
    if (!tls_) {
      tls_ = std::make_unique<TlsServer>();
      ca_ = std::make_unique<testing::ScopedEnv>("SSL_CERT_FILE", TlsServer::ca_file());
    }
    tls_->route("/cdn/" + jar.name, TlsReply{200, jar.bytes, "application/java-archive"});
    return file_doc(jar, tls_->base_url() + "/cdn/" + jar.name, true);
  }
  size_t tls_requests() const { return tls_ ? tls_->requests().size() : 0; }

  static json file_doc(const Jar& jar, const std::string& url, bool with_hashes) {
    json hashes = with_hashes ? json{{"sha512", jar.sha512}, {"sha1", jar.sha1}} : json::object();
    return {{"id", "f-" + jar.name}, {"hashes", hashes}, {"url", url}, {"filename", jar.name},
            {"primary", true},      {"size", jar.bytes.size()}, {"file_type", nullptr}};
  }

  // A mod with one version and one JAR over loopback http: project under id and slug, and its
  // version list. Answers the JAR.
  Jar add_mod(const std::string& id, const std::string& slug, json dependencies = json::array(), size_t size = 4096) {
    Jar jar = make_jar(slug + "-1.0.0.jar", size, static_cast<uint32_t>(std::hash<std::string>{}(slug)));
    serve_project(project_doc(id, slug));
    serve_versions(slug, json::array({version_doc("v-" + slug, id, "1.0.0", json::array({serve_jar(jar)}),
                                                  std::move(dependencies))}));
    return jar;
  }

  stdfs::path profile_dir(const std::string& id) const { return env_.game_dir() / "profiles" / id; }
  stdfs::path mods_dir(const std::string& id) const { return profile_dir(id) / "mods"; }

 private:
  LoaderEnv env_;
  std::unique_ptr<TlsServer> tls_;
  std::unique_ptr<testing::ScopedEnv> ca_;
};

// Requests that must be under way together: each one that arrives is held until all `n` have
// arrived. Requests sent one after another never meet; the guard only keeps such a run from
// hanging (the first one then gives up and the meeting counts as missed).
class Meeting {
 public:
  explicit Meeting(size_t n) : n_(n) {}
  void arrive() {
    std::unique_lock lock(mu_);
    ++arrived_;
    cv_.notify_all();
    if (!cv_.wait_for(lock, std::chrono::seconds(60), [&] { return arrived_ >= n_; })) missed_ = true;
  }
  // Whether every request came while the others were held.
  bool met() const {
    std::lock_guard lock(mu_);
    return arrived_ >= n_ && !missed_;
  }
  // Serves `body` at `path` of the server once the meeting is complete.
  void hold(FixtureServer& server, const std::string& path, std::string body, std::string type = "application/json") {
    Reply reply = Reply::ok(std::move(body), std::move(type));
    reply.before = [this] { arrive(); };
    server.route(path, std::move(reply));
  }

 private:
  const size_t n_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  size_t arrived_ = 0;  // guarded by mu_
  bool missed_ = false;
};

// Progress events as (status, current, item).
inline std::vector<std::tuple<std::string, uint32_t, std::string>> progress_of(const LoaderEnv& env) {
  std::vector<std::tuple<std::string, uint32_t, std::string>> out;
  for (const auto& e : env.events()) {
    EXPECT_EQ(e.payload["total"], 100);
    out.emplace_back(e.payload["status"], e.payload["current"], e.payload["item"]);
  }
  return out;
}

}  // namespace corvalith::test::mods
