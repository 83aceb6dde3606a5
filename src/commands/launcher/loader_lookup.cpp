/*
 * Reads versions/<id>/<id>.json from the game data folder and folds a document that names a parent
 * onto that parent's loaded result, so the caller gets one complete version description. The
 * recursion goes from the child up to the root first and merges on the way back, with a shared
 * list of visited ids that stops cycles and overlong chains. A separate lookup reads just the
 * direct parent's id and turns each failure into an empty result. Both go to disk on every call
 * and keep nothing in between.
 */
#include "commands/launcher/loader_lookup.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "core/fs.h"
#include "core/json.h"
#include "core/log.h"
#include "core/safe_path.h"
#include "minecraft/version/version_rules.h"

namespace corvalith::commands::launcher {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "corvalith_lib::commands::launcher";

Result<minecraft::version::VersionDetails> load_chain(const stdfs::path& game_data_dir, const std::string& id,
                                                      std::vector<std::string>& chain) {
  // Tested before the id is added, so a document naming itself is caught on the second call: chain
  // [a] with id a gives "a -> a".
  if (std::find(chain.begin(), chain.end(), id) != chain.end()) {
    std::string text;
    for (const auto& c : chain) text += c + " -> ";
    return fail("Version inheritance cycle: {}{}", text, id);
  }
  // With 16 ids in the chain, a 17th document is refused before it is read.
  if (chain.size() >= kMaxInheritanceDepth) {
    return fail("Version inheritance of {} is deeper than {} levels", chain.front(), kMaxInheritanceDepth);
  }
  chain.push_back(id);

  auto folder = child_path(game_data_dir / "versions", id);
  // When child_path refuses the id, the second form serves only the log and error texts; the
  // `!folder` test returns before anything is read from it.
  const stdfs::path path = folder ? *folder / (id + ".json") : game_data_dir / "versions" / id / (id + ".json");
  log::info(kTarget, "Loading version JSON from: {}", fs::display(path));
  std::error_code ec;
  if (!folder || !stdfs::exists(path, ec)) return fail("Version JSON not found: {}", fs::display(path));
  auto text = fs::read_file(path);
  if (!text) return fail("Failed to read version JSON: {}", text.error());

  // The text search spares documents without the key a second parse. A hit may sit in a nested
  // object or hold no text, so the parsed value is tested again, and such a document falls through
  // to the plain parse below.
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
      // The parent is complete, with its own parents merged in, before this document goes onto it.
      // An error further up the chain is returned unchanged.
      CV_ASSIGN(auto base, load_chain(game_data_dir, parent_id, chain));
      return minecraft::version::merge_parent_version(std::move(base), *value, id);
    }
  }

  auto details = minecraft::version::parse_version_details(*text);
  if (!details) {
    log::error(kTarget, "Failed to parse version JSON: {}", details.error());
    // Characters, not bytes: the preview never ends inside a character.
    size_t end = 0;
    // One round takes a lead byte and then its UTF-8 continuation bytes (10xxxxxx), so a two-byte
    // character moves `end` by 2 but counts as 1 of the 500.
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
