/*
 * Turns an endpoint into the address to call, from a compiled table whose defaults environment
 * variables can replace. endpoint_info finds the row, base_url picks between variable and default,
 * and url, host and bounded_json_post build on base_url. The environment is read again on each
 * call and nothing is cached, so a changed variable takes effect at the next call.
 */
#include "net/endpoints.h"

#include <array>
#include <cstdlib>

namespace corvalith::net {
namespace {

// Rows must stand in the order of the enum, because endpoint_info indexes by the enumerator's
// value and does not look at the id; a row out of place would send requests to another service.
constexpr std::array<EndpointInfo, 23> kEndpoints = {{
    {Endpoint::MetadataPrimary, "CORVALITH_METADATA_URL", "https://piston-meta.mojang.com"},
    {Endpoint::MetadataFallback, "CORVALITH_METADATA_FALLBACK_URL", "https://launchermeta.mojang.com"},
    {Endpoint::Resources, "CORVALITH_RESOURCES_URL", "https://resources.download.minecraft.net"},
    {Endpoint::Libraries, "CORVALITH_LIBRARIES_URL", "https://libraries.minecraft.net"},
    {Endpoint::MicrosoftLogin, "CORVALITH_MICROSOFT_LOGIN_URL", "https://login.live.com"},
    {Endpoint::XboxUserAuth, "CORVALITH_XBOX_USER_AUTH_URL", "https://user.auth.xboxlive.com"},
    {Endpoint::XboxXsts, "CORVALITH_XSTS_URL", "https://xsts.auth.xboxlive.com"},
    {Endpoint::GameServices, "CORVALITH_GAME_SERVICES_URL", "https://api.minecraftservices.com"},
    {Endpoint::FabricMeta, "CORVALITH_FABRIC_META_URL", "https://meta.fabricmc.net"},
    {Endpoint::FabricMaven, "CORVALITH_FABRIC_MAVEN_URL", "https://maven.fabricmc.net"},
    {Endpoint::ForgeMaven, "CORVALITH_FORGE_MAVEN_URL", "https://maven.minecraftforge.net"},
    {Endpoint::NeoForgeMaven, "CORVALITH_NEOFORGE_MAVEN_URL", "https://maven.neoforged.net"},
    {Endpoint::ModrinthApi, "CORVALITH_MODRINTH_API_URL", "https://api.modrinth.com"},
    {Endpoint::ModrinthCdn, "CORVALITH_MODRINTH_CDN_URL", "https://cdn.modrinth.com"},
    {Endpoint::JavaRuntimes, "CORVALITH_JAVA_RUNTIMES_URL", "https://github.com"},
    {Endpoint::MakerApi, "CORVALITH_API_URL", "https://api.corvalith.app"},
    {Endpoint::MakerFiles, "CORVALITH_FILES_URL", "https://files.corvalith.app"},
    {Endpoint::PublicResolver, "CORVALITH_PUBLIC_RESOLVER", "tcp://1.1.1.1:53"},
    {Endpoint::SrvResolverFirst, "CORVALITH_SRV_RESOLVER_1", "udp://8.8.8.8:53"},
    {Endpoint::SrvResolverSecond, "CORVALITH_SRV_RESOLVER_2", "udp://1.1.1.1:53"},
    // The file server's own address: CORVALITH_FILES_URL moves only the HUD files and the feed.
    {Endpoint::MakerTextures, "CORVALITH_SKINS_URL", "https://files.corvalith.app"},
    {Endpoint::PublisherAccountApi, "CORVALITH_ACCOUNT_API_URL", "https://api.mojang.com"},
    {Endpoint::PublisherSessionServer, "CORVALITH_SESSION_SERVER_URL", "https://sessionserver.mojang.com"},
}};

}  // namespace

const EndpointInfo& endpoint_info(Endpoint e) { return kEndpoints[static_cast<size_t>(e)]; }

std::string base_url(Endpoint e) {
  const auto& info = endpoint_info(e);
  std::string value;
  // A variable that is set but empty counts as unset, so the default applies.
  if (const char* v = std::getenv(std::string(info.env).c_str()); v && *v)
    value = v;
  else
    value = std::string(info.default_base);
  while (!value.empty() && value.back() == '/') value.pop_back();
  return value;
}

std::string url(Endpoint e, std::string_view path) { return base_url(e) + std::string(path); }

HttpRequest bounded_json_post(Endpoint e, std::string_view path, std::string body, uint64_t max_answer) {
  HttpRequest r;
  r.method = "POST";
  r.url = url(e, path);
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  // Taken from the same base as the URL, so an override moves the redirect bound along with the
  // request.
  r.redirects_within = base_url(e);
  r.max_body = max_answer;
  return r;
}

std::string host(Endpoint e) {
  std::string b = base_url(e);
  auto p = b.find("://");
  if (p != std::string::npos) b = b.substr(p + 3);
  if (auto slash = b.find('/'); slash != std::string::npos) b = b.substr(0, slash);
  // An IPv6 literal is taken from between its brackets before the port cut, which could otherwise
  // cut inside an address that has no port: "[::1]" gives "::1".
  if (!b.empty() && b[0] == '[') return b.substr(1, b.find(']') - 1);
  if (auto colon = b.rfind(':'); colon != std::string::npos) b = b.substr(0, colon);
  return b;
}

}  // namespace corvalith::net
