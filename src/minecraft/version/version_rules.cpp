/*
 * Turns a child version and its parent into one record, and decides which libraries and natives
 * suit a platform. The merge starts from the parent and lets the child override single values, put
 * its libraries first and append its arguments. The child stays raw JSON, so each key is checked
 * for its kind before use. The rule check and the natives look-up are separate: natives_artifact
 * does not consult library_applies, so a caller needing both must ask both.
 */
#include "minecraft/version/version_rules.h"

#include <nlohmann/json.hpp>

#include <set>

#include "core/log.h"

namespace corvalith::minecraft::version {

namespace {
constexpr std::string_view kTarget = "corvalith_lib::commands::launcher";
}

// Cuts at the second colon: "org.lwjgl:lwjgl:3.3.1:natives-windows" gives "org.lwjgl:lwjgl".
// Entries that differ only in version or classifier therefore share one key in the merge.
std::string library_base_coordinate(std::string_view name) {
  auto first = name.find(':');
  if (first == std::string_view::npos) return std::string(name);
  auto second = name.find(':', first + 1);
  if (second == std::string_view::npos) return std::string(name);
  return std::string(name.substr(0, second));
}

std::optional<Library> library_from_value(const Json& value) {
  auto lib = read_library(*jr::from_json(value));
  if (!lib) return std::nullopt;
  return std::move(lib).value();
}

// An empty array gives an empty list, not none. An entry that does not read is skipped without
// affecting the others.
std::optional<std::vector<Library>> libraries_from_value(const Json* value) {
  if (value == nullptr || !value->is_array()) return std::nullopt;
  std::vector<Library> out;
  for (const auto& entry : *value) {
    if (auto lib = library_from_value(entry)) out.push_back(std::move(*lib));
  }
  return out;
}

VersionDetails merge_parent_version(VersionDetails parent, const Json& child, const std::string& version_id) {
  // Logged before the next line overwrites the parent's id.
  log::info(kTarget, "Merging version {} onto parent {}", version_id, parent.id);
  parent.id = version_id;
  if (!child.is_object()) return parent;

  if (auto it = child.find("mainClass"); it != child.end() && it->is_string()) {
    log::debug(kTarget, "Overriding mainClass: {} -> {}", parent.mainClass, it->get<std::string>());
    parent.mainClass = it->get<std::string>();
  }

  if (auto it = child.find("libraries"); it != child.end() && it->is_array()) {
    // The dereference relies on the is_array test above. With child a:b:2 and parent a:b:1, c:d:1
    // the result is a:b:2, c:d:1. Child entries that did not read are not in `kept`, so they
    // displace nothing.
    std::vector<Library> kept = *libraries_from_value(&*it);
    log::debug(kTarget, "Adding {} libraries from child version", kept.size());
    std::set<std::string> provided;
    for (const auto& l : kept) provided.insert(library_base_coordinate(l.name));
    size_t dropped = 0;
    std::vector<Library> from_parent;
    for (auto& l : parent.libraries) {
      // Versions are not compared: the child's entry wins even when its version is lower.
      if (provided.count(library_base_coordinate(l.name))) {
        log::debug(kTarget, "Excluding duplicate library from parent: {} (child provides newer version)", l.name);
        ++dropped;
      } else {
        from_parent.push_back(std::move(l));
      }
    }
    log::debug(kTarget, "Filtered {} parent libraries (removed {} duplicates)", from_parent.size(), dropped);
    for (auto& l : from_parent) kept.push_back(std::move(l));
    parent.libraries = std::move(kept);
  }

  // Child arguments go after the parent's, whereas a child's minecraftArguments replaces the whole
  // text below.
  if (auto it = child.find("arguments"); it != child.end() && parent.arguments) {
    if (it->is_object()) {
      if (auto g = it->find("game"); g != it->end() && g->is_array()) {
        for (const auto& e : *g) parent.arguments->game.push_back(Value(e));
      }
      if (auto j = it->find("jvm"); j != it->end() && j->is_array()) {
        for (const auto& e : *j) parent.arguments->jvm.push_back(Value(e));
      }
    }
  }

  if (auto it = child.find("minecraftArguments"); it != child.end() && it->is_string()) {
    parent.minecraftArguments = it->get<std::string>();
  }
  if (auto it = child.find("type"); it != child.end() && it->is_string()) {
    parent.type = it->get<std::string>();
  }
  return parent;
}

bool library_applies(const Library& library, const platform::PlatformProfile& profile) {
  if (!library.rules) return true;
  // Starting from false refuses a library whose rules are empty or all concern other systems. For
  // "allow" followed by "disallow" on "osx", the profile "osx" ends at false and the others stay
  // at true.
  bool allowed = false;
  for (const auto& rule : *library.rules) {
    bool concerns = !rule.os || !rule.os->name || *rule.os->name == profile.os_name;
    if (concerns) allowed = rule.action == "allow";
  }
  return allowed;
}

std::optional<std::string> natives_classifier(const Library& library, const platform::PlatformProfile& profile) {
  if (!library.natives) return std::nullopt;
  auto it = library.natives->find(profile.natives_key);
  if (it == library.natives->end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> windows_natives_classifier(const Library& library) {
  return natives_classifier(library, platform::windows_profile());
}

std::string expand_arch(std::string classifier, const platform::PlatformProfile& profile) {
  const std::string bits = profile.arch.find("64") != std::string::npos ? "64" : "32";
  const std::string placeholder = "${arch}";
  // The search resumes behind the inserted digits. In "natives-windows-${arch}" the match at 16
  // becomes "64" and the search goes on from 18.
  for (auto p = classifier.find(placeholder); p != std::string::npos;
       p = classifier.find(placeholder, p + bits.size())) {
    classifier.replace(p, placeholder.size(), bits);
  }
  return classifier;
}

std::optional<Artifact> natives_artifact(const Library& library, const platform::PlatformProfile& profile) {
  auto classifier = natives_classifier(library, profile);
  if (!classifier) return std::nullopt;
  if (!library.downloads || !library.downloads->classifiers) return std::nullopt;
  const auto& classifiers = *library.downloads->classifiers;
  auto it = classifiers.find(expand_arch(*classifier, profile));
  if (it == classifiers.end()) return std::nullopt;
  return it->second;
}

}  // namespace corvalith::minecraft::version
