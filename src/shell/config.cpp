/*
 * Fills a Config by value from constants and from the addresses the net layer reports. The content
 * security policy is first held as a list of directives, so that sources can be dropped or added
 * by value, and is turned into text only once those edits are done. parse_csp and write_csp
 * convert between the two forms and keep the order of directives and sources; they share no state.
 */
#include "shell/config.h"

#include <sstream>

#include "net/endpoints.h"
#include "updater_key.h"

namespace corvalith::shell {
namespace {

// Gives the default address even when another is in force, which lets builtin_config tell a mirror
// by comparing this with net::base_url.
std::string compiled(net::Endpoint e) { return std::string(net::endpoint_info(e).default_base); }

// Hosts the interface's own page may reach. The backend's requests are not bound by these.
// The plain-http local service is a development interface's only; a release never lists it.
#ifdef CORVALITH_RELEASE
constexpr bool kRelease = true;
#else
constexpr bool kRelease = false;
#endif
constexpr const char* kLocalService = "http://localhost:3001";
constexpr const char* kHeadService = "https://mc-heads.net";
constexpr const char* kHeadService2 = "https://minotar.net";
constexpr const char* kTextureServer = "https://textures.minecraft.net";
constexpr const char* kModrinthSite = "https://modrinth.com";
constexpr const char* kCommunityImages = "https://cdn.discordapp.com";
constexpr const char* kVersionData = "https://piston-data.mojang.com";
constexpr const char* kOldDownloads = "https://launcher.mojang.com";

std::string join(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) {
    if (!out.empty()) out += ' ';
    out += s;
  }
  return out;
}

}  // namespace

Config builtin_config() {
  using net::Endpoint;
  Config c;
  c.identifier = "com.corvalith.launcher";
  c.product_name = "Corvalith";
  c.version = "2.2.0";
  c.description = "A custom Minecraft launcher with offline support";
  c.bundle_type = "nsis";

  WindowConfig& w = c.main_window;
  w.label = "main";
  w.title = "Corvalith Launcher";
  w.width = 1248;
  w.height = 810;
  w.min_width = 1024;
  w.min_height = 650;

  const std::string api = compiled(Endpoint::MakerApi);
  const std::string files = compiled(Endpoint::MakerFiles);
  const std::string modrinth_api = compiled(Endpoint::ModrinthApi);
  const std::string modrinth_cdn = compiled(Endpoint::ModrinthCdn);
  CspDirectives policy = {
      {"default-src", {"'self'"}},
      {"img-src",
       {"'self'", "blob:", kLocalService, kHeadService, kHeadService2, kTextureServer, files, modrinth_cdn,
        kModrinthSite, kCommunityImages, "data:"}},
      // The fonts are bundled with the interface.
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"font-src", {"'self'"}},
      {"connect-src",
       {"'self'", kLocalService, api, files, kTextureServer, modrinth_api, modrinth_cdn,
        compiled(Endpoint::MetadataPrimary), kVersionData, compiled(Endpoint::MetadataFallback), kOldDownloads,
        compiled(Endpoint::Libraries), compiled(Endpoint::Resources), kCommunityImages}},
  };
  // Runs before the mirrors are added, so a mirror at this same address would stay listed in a
  // release. Only sources equal to the whole string are removed.
  if (kRelease)
    for (auto& [name, sources] : policy) std::erase(sources, std::string(kLocalService));
  // A mirror set by environment (the page learns it from the entry page) is reachable too.
  for (Endpoint e : {Endpoint::MakerApi, Endpoint::MakerFiles}) {
    // A mirror is added beside the default address, which stays in the policy. An address equal to
    // its default is skipped, so it gains no further entry.
    const std::string in_force = net::base_url(e);
    if (in_force == compiled(e)) continue;
    for (auto& [name, sources] : policy)
      if (name == "connect-src" || name == "img-src") sources.push_back(in_force);
  }
  c.csp = write_csp(policy);

  // The feed follows the file server's address in force, so mirrors and tests can move it.
  c.updater.endpoints = {net::url(Endpoint::MakerFiles, "/updates/{{target}}-{{arch}}/latest.json")};
  c.updater.pubkey = kUpdaterPubkey;
  return c;
}

bool release_build() { return kRelease; }

// For example, "a b c; ;d" gives a with sources b and c, then d with none. A repeated directive
// name yields a second entry; the two are not merged.
CspDirectives parse_csp(const std::string& text) {
  CspDirectives out;
  size_t start = 0;
  // The last piece sets end to the text's size, so start becomes size + 1 and the loop ends. An
  // empty text takes one pass and yields nothing.
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::istringstream piece(text.substr(start, end - start));
    std::string name, src;
    // Extraction fails on a piece that is empty or all blanks, which is how such pieces are
    // skipped.
    if (piece >> name) {
      std::vector<std::string> sources;
      while (piece >> src) sources.push_back(src);
      out.emplace_back(name, std::move(sources));
    }
    start = end + 1;
  }
  return out;
}

// Nothing is escaped: a blank or semicolon inside a name or source would be split there when read
// back by parse_csp.
std::string write_csp(const CspDirectives& d) {
  std::string out;
  for (const auto& [name, sources] : d) {
    if (!out.empty()) out += "; ";
    out += name;
    if (!sources.empty()) out += ' ' + join(sources);
  }
  return out;
}

}  // namespace corvalith::shell
