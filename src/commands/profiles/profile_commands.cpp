#include "commands/profiles/profile_commands.h"

#include <algorithm>
#include <optional>

#include "core/folder.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/utf8.h"
#include "platform/platform.h"

namespace corvalith::commands::profiles {

namespace stdfs = std::filesystem;

namespace {

using utf8::decode_at;

bool is_unicode_space(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::vector<std::pair<size_t, size_t>> scalars(std::string_view s) {
  std::vector<std::pair<size_t, size_t>> out;  // (offset, length)
  for (size_t i = 0; i < s.size();) {
    size_t len;
    decode_at(s, i, len);
    out.emplace_back(i, len);
    i += len;
  }
  return out;
}

bool allowed(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
}

Profile* find(ProfilesData& d, const std::string& id) {
  for (auto& p : d.profiles)
    if (p.id == id) return &p;
  return nullptr;
}

// `profiles` of the game data folder, opened without passing through a link: its entries are
// renamed and removed only through it. None when there is no such folder; an error when
// something else stands there (a link: "Too many levels of symbolic links").
Result<std::optional<fs::Folder>> open_profiles_root() {
  auto root = fs::Folder::open(platform::game_data_dir(), "profiles");
  if (root) return std::optional<fs::Folder>(std::move(root).value());
  if (!fs::path_exists_no_follow(profiles_root())) return std::optional<fs::Folder>();
  return std::move(root).take_error();
}

}  // namespace

Result<std::string> validate_profile_name(std::string_view raw) {
  auto cs = scalars(raw);
  size_t b = 0, e = cs.size();
  size_t len;
  while (b < e && is_unicode_space(decode_at(raw, cs[b].first, len))) ++b;
  while (e > b && is_unicode_space(decode_at(raw, cs[e - 1].first, len))) --e;
  if (b == e) return fail("Profile name cannot be empty");
  std::string name(raw.substr(cs[b].first, cs[e - 1].first + cs[e - 1].second - cs[b].first));
  if (e - b > 50) return fail("Profile name must be 50 characters or less");
  if (!std::all_of(name.begin(), name.end(), allowed))
    return fail(
        "Profile name can only contain letters (a-z, A-Z), numbers (0-9), underscores (_), "
        "dashes (-), and periods (.)");
  if (name.size() > 1 && name.ends_with("..")) return fail("Profile name cannot end with ..");
  // "." would make the profile's game folder the `profiles` folder itself.
  if (name.find_first_not_of('.') == std::string::npos) return fail("Profile name cannot be only periods");
  return name;
}

std::vector<Profile> get_profiles() { return load_profiles().profiles; }

std::optional<Profile> get_selected_profile() {
  auto d = load_profiles();
  if (!d.selected_profile) {
    if (d.profiles.empty()) return std::nullopt;
    return d.profiles.front();
  }
  if (auto* p = find(d, *d.selected_profile)) return *p;
  return std::nullopt;
}

Status set_selected_profile(const std::string& id) {
  auto d = load_profiles();
  if (!find(d, id)) return fail("Profile {} not found", id);
  d.selected_profile = id;
  return save_profiles(d);
}

Result<Profile> create_profile(const NewProfile& n, time::DateTime now) {
  CV_ASSIGN(std::string name, validate_profile_name(n.name));
  auto d = load_profiles();
  if (find(d, name)) return fail("A profile with the name '{}' already exists", name);
  Profile p;
  p.id = name;
  p.name = name;
  p.account_id = n.account_id;
  p.version = n.version;
  p.java_path = n.java_path.value_or("auto");
  p.memory = n.memory.value_or(4096);
  p.created_at = now;
  p.mod_loader = n.mod_loader.value_or(std::string(kNoModLoader));
  p.mod_preset = n.mod_preset.value_or("none");
  const bool first = d.profiles.empty();
  d.profiles.push_back(p);
  if (first) d.selected_profile = p.id;
  CV_TRY(save_profiles(d));
  return p;
}

Result<Profile> update_profile(const std::string& id, const ProfileChanges& c) {
  auto d = load_profiles();
  Profile* p = find(d, id);
  if (!p) return fail("Profile {} not found", id);

  // A folder renamed here is renamed back when the file cannot be saved, so the profile and
  // its folder never part ways.
  std::optional<std::pair<fs::Folder, std::pair<std::string, std::string>>> moved;  // in `profiles`: from, to
  if (c.name) {
    // A hand-edited id such as "a/b" names no folder of its own, so there is nothing that could
    // be renamed safely; such a profile can still be deleted.
    if (!profile_game_dir(id))
      return fail(
          "Profile '{}' cannot be renamed: its id is not a plain folder name. Delete the profile and create it "
          "again under a new name.",
          id);
    CV_ASSIGN(std::string name, validate_profile_name(*c.name));
    if (name != id) {
      if (find(d, name)) return fail("A profile with the name '{}' already exists", name);
      CV_TRY(profile_game_dir(name));
      // Through the handle of `profiles`: a `profiles` that is a link is not entered.
      auto root = open_profiles_root();
      Status renamed = root ? Status() : Status(std::move(root).take_error());
      if (renamed && *root && (*root)->stat(id)) {
        renamed = (*root)->rename(id, **root, name);
        if (renamed) moved.emplace(std::move(**root), std::make_pair(id, name));
      }
      if (!renamed) {
        log::warn(kLogTarget, "Failed to rename profile directory: {}", renamed.error());
        return fail("Failed to rename profile directory: {}", renamed.error());
      }
      if (d.selected_profile == id) d.selected_profile = name;
    }
    p->id = name;
    p->name = name;
  }
  if (c.account_id) p->account_id = *c.account_id;
  if (c.version) p->version = *c.version;
  if (c.java_path) p->java_path = *c.java_path;
  if (c.memory) p->memory = *c.memory;
  if (c.mod_loader) p->mod_loader = *c.mod_loader;
  if (c.mod_preset) p->mod_preset = *c.mod_preset;

  Profile changed = *p;
  if (auto st = save_profiles(d); !st) {
    if (moved) (void)moved->first.rename(moved->second.second, moved->first, moved->second.first);
    return std::move(st).take_error();
  }
  return changed;
}

Status delete_profile(const std::string& id) {
  // An id that is not one plain folder name ("a/b", "") names no folder: the entry still goes,
  // and the folder step is skipped.
  const auto dir = profile_game_dir(id);
  auto d = load_profiles();
  auto before = d.profiles.size();
  std::erase_if(d.profiles, [&](const Profile& p) { return p.id == id; });
  if (d.profiles.size() == before) return fail("Profile {} not found", id);
  if (d.selected_profile == id)
    d.selected_profile = d.profiles.empty() ? std::nullopt : std::optional(d.profiles.front().id);
  CV_TRY(save_profiles(d));
  if (!dir) return {};
  // Through the handle of `profiles`: a `profiles` that is a link is not entered.
  auto root = open_profiles_root();
  if (!root) {
    log::warn(kLogTarget, "Failed to clean up profile directory: {}", root.error());
  } else if (*root && (*root)->stat(id)) {
    log::info(kLogTarget, "Cleaning up profile directory: {}", fs::display(*dir));
    if (auto st = (*root)->remove_tree(id); !st)
      log::warn(kLogTarget, "Failed to clean up profile directory: {}", st.error());
  }
  return {};
}

}  // namespace corvalith::commands::profiles
