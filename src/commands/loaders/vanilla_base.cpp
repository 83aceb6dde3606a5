/*
 * Puts a vanilla version's JSON and client JAR into its folder under versions, downloading what is
 * lacking. The path runs from the manifest to the version's details document, and from there to
 * the client JAR, each step supplying the URL of the next. The details are stored as the version
 * JSON before the JAR is fetched, and the first failure ends the call with a text naming the step.
 */
#include "commands/loaders/vanilla_base.h"

#include <nlohmann/json.hpp>

#include "commands/loaders/loader_support.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/safe_path.h"
#include "net/endpoints.h"

namespace corvalith::commands::loaders {
namespace {

namespace stdfs = std::filesystem;

// A GET whose body must be JSON: the two failure texts of the step that asks.
Result<Value> fetch_json(const net::HttpClient& client, const std::string& url, std::string_view fetch_error,
                         std::string_view parse_error) {
  auto got = fetch_body(client, url);
  if (auto* e = std::get_if<FetchError>(&got)) {
    // A request that failed takes the fetch text; another kind of failure, where the body could
    // not be obtained, shares the parse text with invalid JSON. Both texts need one {} for the
    // cause.
    return fail(fmt::format(fmt::runtime(e->kind == FetchError::Request ? fetch_error : parse_error), e->cause));
  }
  auto parsed = parse_json(std::get<std::string>(got));
  if (!parsed) return fail(fmt::format(fmt::runtime(parse_error), parsed.error()));
  return Value(*parsed);
}

}  // namespace

Status download_vanilla_for_loader(const std::string& version, const stdfs::path& game_dir,
                                   const net::HttpClient& client) {
  // The version becomes a folder name, so a name child_path refuses ends the call before any
  // download or write.
  CV_ASSIGN(stdfs::path dir, child_path(game_dir / "versions", version));
  const stdfs::path json_path = dir / (version + ".json");
  const stdfs::path jar_path = dir / (version + ".jar");
  // With just one of the two present, the manifest and details are still fetched, but the file
  // already there is not overwritten.
  if (path_exists(json_path) && path_exists(jar_path)) return {};

  CV_ASSIGN(Value manifest,
            fetch_json(client, net::url(net::Endpoint::MetadataPrimary, "/mc/game/version_manifest_v2.json"),
                       "Failed to fetch version manifest: {}", "Failed to parse version manifest: {}"));
  std::optional<std::string> details_url;
  if (manifest.is_object() && manifest.contains("versions") && manifest["versions"].is_array()) {
    for (const auto& entry : manifest["versions"]) {
      if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_string() ||
          entry["id"].get<std::string>() != version)
        continue;
      // A matching entry without a text URL leaves details_url empty, so it is reported as not
      // found in the manifest.
      if (entry.contains("url") && entry["url"].is_string()) details_url = entry["url"].get<std::string>();
      break;  // only the first entry of that id counts
    }
  }
  if (!details_url) return fail("Version {} not found in manifest", version);

  // The doubled braces come out of this first formatting as {}, which fetch_json then fills with
  // the cause: "Failed to fetch version details for 1.21.1: {}".
  CV_ASSIGN(Value details,
            fetch_json(client, *details_url, fmt::format("Failed to fetch version details for {}: {{}}", version),
                       fmt::format("Failed to parse version details for {}: {{}}", version)));

  if (auto st = fs::create_dirs(dir); !st)
    return fail("Failed to create version directory for {}: {}", version, st.error());
  if (!path_exists(json_path)) {
    CV_TRY(write_version_json(json_path, details, "Failed to serialize version JSON: {}",
                              fmt::format("Failed to write version JSON for {}: {{}}", version)));
  }

  // Points into details, which must stay alive and unchanged while it is used. When it stays null,
  // the JAR step is skipped and the call still succeeds.
  const Value* client_info = nullptr;
  if (details.is_object() && details.contains("downloads") && details["downloads"].is_object() &&
      details["downloads"].contains("client") && details["downloads"]["client"].is_object())
    client_info = &details["downloads"]["client"];
  if (!path_exists(jar_path) && client_info && client_info->contains("url") && (*client_info)["url"].is_string()) {
    auto got = fetch_body(client, (*client_info)["url"].get<std::string>());
    if (auto* e = std::get_if<FetchError>(&got)) {
      if (e->kind == FetchError::Request) return fail("Failed to download client JAR for {}: {}", version, e->cause);
      return fail("Failed to read client JAR for {}: {}", version, e->cause);
    }
    const std::string& jar = std::get<std::string>(got);
    // The game runs this file: never keep one that differs from what the document names.
    if (client_info->contains("size") && (*client_info)["size"].is_number_unsigned() &&
        (*client_info)["size"].get<uint64_t>() != jar.size())
      return fail("Failed to download client JAR for {}: size mismatch: expected {}, got {}", version,
                  (*client_info)["size"].get<uint64_t>(), jar.size());
    if (client_info->contains("sha1") && (*client_info)["sha1"].is_string()) {
      if (auto st = check_bytes(jar, net::ExpectedHash::sha1((*client_info)["sha1"].get<std::string>())); !st)
        return fail("Failed to download client JAR for {}: {}", version, st.error());
    }
    // Written only after the size and digest checks, because later calls accept a JAR at this path
    // by its presence and do not check it again.
    if (auto st = fs::write_file_atomic(jar_path, jar); !st)
      return fail("Failed to write client JAR for {}: {}", version, st.error());
  }

  log::info(kLogTarget, "Downloaded vanilla version {}", version);
  return {};
}

}  // namespace corvalith::commands::loaders
