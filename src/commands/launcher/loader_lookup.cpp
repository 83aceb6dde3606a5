#include "commands/launcher/loader_lookup.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>

#include "minecraft/version/version_rules.h"
#include "core/fs.h"
#include "core/json.h"
#include "core/log.h"
#include "core/safe_path.h"

namespace corvalith::commands::launcher {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "corvalith_lib::commands::launcher";

Result<std::string> find_loader(const stdfs::path& game_data_dir, const std::string& mc,
                                std::string_view loader, const std::function<bool(std::string_view)>& matches) {
  const auto versions = game_data_dir / "versions";
  log::info(kTarget, "Looking for {} version for Minecraft {} in {}", loader, mc, fs::display(versions));
  const auto missing = fail("{} for Minecraft {} is missing from local versions directory", loader, mc);
  std::error_code ec;
  stdfs::directory_iterator it(versions, ec);
  if (ec) {
    log::error(kTarget, "Failed to read versions directory {}: {}", fs::display(versions), fs::os_error(ec));
    return missing;
  }
  for (; it != stdfs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = fs::display(it->path().filename());
    if (!matches(name)) continue;
    std::error_code e2;
    if (!stdfs::exists(it->path() / (it->path().filename().string() + ".json"), e2)) continue;
    log::info(kTarget, "Found {} version: {}", loader, name);
    return name;
  }
  return missing;
}

Result<minecraft::version::VersionDetails> load_chain(const stdfs::path& game_data_dir, const std::string& id,
                                              std::vector<std::string>& chain) {
  if (std::find(chain.begin(), chain.end(), id) != chain.end()) {
    std::string text;
    for (const auto& c : chain) text += c + " -> ";
    return fail("Version inheritance cycle: {}{}", text, id);
  }
  if (chain.size() >= kMaxInheritanceDepth) {
    return fail("Version inheritance of {} is deeper than {} levels", chain.front(), kMaxInheritanceDepth);
  }
  chain.push_back(id);

  auto folder = child_path(game_data_dir / "versions", id);
  const stdfs::path path = folder ? *folder / (id + ".json") : game_data_dir / "versions" / id / (id + ".json");
  log::info(kTarget, "Loading version JSON from: {}", fs::display(path));
  std::error_code ec;
  if (!folder || !stdfs::exists(path, ec)) return fail("Version JSON not found: {}", fs::display(path));
  auto text = fs::read_file(path);
  if (!text) return fail("Failed to read version JSON: {}", text.error());

  if (text->find("\"inheritsFrom\"") != std::string::npos) {
    auto value = parse_json(*text);
    if (!value) {
      log::error(kTarget, "Failed to parse version JSON as Value: {}", value.error());
      return fail("Failed to parse version JSON: {}", value.error());
    }
    auto parent = value->find("inheritsFrom");
    if (value->is_object() && parent != value->end() && parent->is_string()) {
      const std::string parent_id = parent->get<std::string>();
      log::info(kTarget, "Version {} inherits from {}", id, parent_id);
      CV_ASSIGN(auto base, load_chain(game_data_dir, parent_id, chain));
      return minecraft::version::merge_parent_version(std::move(base), *value, id);
    }
  }

  auto details = minecraft::version::parse_version_details(*text);
  if (!details) {
    log::error(kTarget, "Failed to parse version JSON: {}", details.error());
    // Characters, not bytes: the preview never ends inside a character.
    size_t end = 0;
    for (size_t chars = 0; end < text->size() && chars < 500; ++chars) {
      ++end;
      while (end < text->size() && (static_cast<unsigned char>((*text)[end]) & 0xC0) == 0x80) ++end;
    }
    log::error(kTarget, "JSON preview: {}", text->substr(0, end));
    return fail("Failed to parse version JSON: {}", details.error());
  }
  return std::move(details).value();
}

}  // namespace

Result<std::string> find_forge_version(const stdfs::path& game_data_dir, const std::string& mc) {
  return find_loader(game_data_dir, mc, "Forge", [&](std::string_view n) { return n.starts_with(mc + "-forge"); });
}

Result<std::string> find_neoforge_version(const stdfs::path& game_data_dir, const std::string& mc) {
  return find_loader(game_data_dir, mc, "NeoForge",
                     [&](std::string_view n) { return n.starts_with(mc + "-neoforge"); });
}

Result<std::string> find_fabric_version(const stdfs::path& game_data_dir, const std::string& mc) {
  return find_loader(game_data_dir, mc, "Fabric", [&](std::string_view n) {
    return n.size() >= 14 && n.starts_with("fabric-loader-") && n.ends_with("-" + mc);
  });
}

std::optional<std::string> version_parent(const stdfs::path& game_data_dir, const std::string& version_id) {
  auto folder = child_path(game_data_dir / "versions", version_id);
  if (!folder) return std::nullopt;
  auto text = fs::read_file(*folder / (version_id + ".json"));
  if (!text) return std::nullopt;
  auto value = parse_json(*text);
  if (!value || !value->is_object()) return std::nullopt;
  auto parent = value->find("inheritsFrom");
  if (parent == value->end() || !parent->is_string()) return std::nullopt;
  return parent->get<std::string>();
}

Result<minecraft::version::VersionDetails> load_version_json(const stdfs::path& game_data_dir,
                                                     const std::string& version_id) {
  std::vector<std::string> chain;
  return load_chain(game_data_dir, version_id, chain);
}

}  // namespace corvalith::commands::launcher
