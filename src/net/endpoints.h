// Every remote base address the launcher talks to, in one place. Each is a compiled
// default that an environment variable can replace with a full base address
// (scheme, host and port, e.g. "http://127.0.0.1:8123") for mirrors and tests.
// The update signing key is a build setting and never comes from here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/http.h"

namespace corvalith::net {

enum class Endpoint {
  MetadataPrimary,   // the game publisher's metadata service (manifest, version JSON)
  MetadataFallback,  // its second metadata host
  Resources,         // asset objects
  Libraries,         // the game's libraries
  MicrosoftLogin,    // OAuth authorize and token
  XboxUserAuth,      // Xbox Live user authentication
  XboxXsts,          // XSTS authorization
  GameServices,      // game services login, profile, skins
  FabricMeta,
  FabricMaven,
  ForgeMaven,
  NeoForgeMaven,
  ModrinthApi,
  ModrinthCdn,
  JavaRuntimes,            // the release service of the Java runtimes
  MakerApi,                // exception reports, health check, heartbeats
  MakerFiles,              // HUD mod files, update feed
  PublicResolver,          // a public DNS resolver (host:port, for the TCP probe)
  SrvResolverFirst,        // the public DNS resolvers asked for game service records, after the
  SrvResolverSecond,       // system's own (udp://ipv4:port)
  MakerTextures,           // the maker's skins and capes, as the skin-loader mod asks for them
  PublisherAccountApi,     // the game publisher's account API, for the skin-loader mod
  PublisherSessionServer,  // the game publisher's session server, for the skin-loader mod
};

struct EndpointInfo {
  Endpoint id;
  std::string_view env;           // the overriding variable
  std::string_view default_base;  // scheme://host[:port], no trailing slash
};

// The table, in enum order.
const EndpointInfo& endpoint_info(Endpoint e);

// The base address in force: the variable's value (trailing "/" removed) or the default.
std::string base_url(Endpoint e);
// base_url(e) + path; `path` starts with "/".
std::string url(Endpoint e, std::string_view path);
// The host part of the base address in force ("piston-meta.mojang.com", "127.0.0.1").
std::string host(Endpoint e);

// A POST of JSON to url(e, path) whose redirects stay under base_url(e) and whose answer may
// hold at most `max_answer` bytes: reports and session calls never reach another host.
HttpRequest bounded_json_post(Endpoint e, std::string_view path, std::string body, uint64_t max_answer);

}  // namespace corvalith::net
