#include "commands/profiles/profiles.h"

#include <nlohmann/json.hpp>

#include "core/fs.h"
#include "core/launcher_file.h"
#include "core/safe_path.h"
#include "platform/platform.h"

namespace corvalith::commands::profiles {

namespace stdfs = std::filesystem;

Result<Profile> read_profile(const jr::Node& node) {
  Profile p;
  jr::ObjectReader r(node, "struct Profile");
  r.required("id", p.id);
  r.required("name", p.name);
  r.required("accountId", p.account_id);
  r.required("version", p.version);
  r.required("javaPath", p.java_path);
  r.required("memory", p.memory);
  r.custom("createdAt", true, [&p](const jr::Node& v) -> Status {
    auto text = jr::read_string(v);
    if (!text) return std::move(text).take_error();
    auto t = time::parse_rfc3339(*text);
    if (!t) return Error{jr::at(v, t.error())};
    p.created_at = *t;
    return {};
  });
  r.optional("modLoader", p.mod_loader);
  r.optional("modPreset", p.mod_preset);
  if (auto st = r.finish(); !st) return std::move(st).take_error();
  return p;
}

Result<ProfilesData> read_profiles_data(const jr::Node& node) {
  ProfilesData d;
  jr::ObjectReader r(node, "struct ProfilesData");
  r.custom("profiles", false, [&d](const jr::Node& v) -> Status {
    auto list = jr::read_list<Profile>(v, [](const jr::Node& e) { return read_profile(e); });
    if (!list) return std::move(list).take_error();
    d.profiles = std::move(list).value();
    return {};
  });
  r.optional("selectedProfile", d.selected_profile);
  if (auto st = r.finish(); !st) return std::move(st).take_error();
  return d;
}

Result<ProfilesData> parse_profiles_data(std::string_view text) {
  auto tree = jr::parse(text);
  if (!tree) return Error{tree.error()};
  return read_profiles_data(**tree);
}

namespace {
Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
}  // namespace

Json profile_to_json(const Profile& p) {
  Json j = Json::object();
  j["id"] = p.id;
  j["name"] = p.name;
  j["accountId"] = p.account_id;
  j["version"] = p.version;
  j["javaPath"] = p.java_path;
  j["memory"] = p.memory;
  j["createdAt"] = time::to_rfc3339(p.created_at);
  j["modLoader"] = opt(p.mod_loader);
  j["modPreset"] = opt(p.mod_preset);
  return j;
}

Json profiles_to_json(const ProfilesData& d) {
  Json list = Json::array();
  for (const auto& p : d.profiles) list.push_back(profile_to_json(p));
  Json j = Json::object();
  j["profiles"] = std::move(list);
  j["selectedProfile"] = opt(d.selected_profile);
  return j;
}

std::string render_profiles_file(const ProfilesData& d) {
  return profiles_to_json(d).dump(2, ' ', false, Json::error_handler_t::strict);
}

stdfs::path profiles_path() {
  auto dir = platform::launcher_data_dir();
  (void)fs::create_dirs(dir);
  return dir / "profiles.json";
}

namespace {

launcher_file::Spec profiles_file(const stdfs::path& path) {
  return {path, kLogTarget, [](std::string_view text) { return parse_profiles_data(text).ok(); }};
}

}  // namespace

std::optional<ProfilesData> load_profiles_if_readable() {
  const auto file = launcher_file::read(profiles_file(profiles_path()));
  if (file.found == launcher_file::Found::Missing) {
    ProfilesData empty;
    (void)save_profiles(empty);
    return empty;
  }
  if (file.found != launcher_file::Found::Text) return std::nullopt;
  auto data = parse_profiles_data(file.text);
  if (!data) return std::nullopt;
  return std::move(data).value();
}

ProfilesData load_profiles() { return load_profiles_if_readable().value_or(ProfilesData{}); }

Status save_profiles(const ProfilesData& d) {
  auto path = profiles_path();
  std::string text;
  try {
    text = render_profiles_file(d);
  } catch (const std::exception& e) {
    return fail("Failed to serialize profiles: {}", e.what());
  }
  if (auto st = launcher_file::replace(profiles_file(path), text); !st)
    return fail("Failed to write profiles: {}", st.error());
  return {};
}

stdfs::path profiles_root() { return platform::game_data_dir() / "profiles"; }

Result<stdfs::path> profile_game_dir(std::string_view id) {
  auto p = child_path(profiles_root(), id);
  if (!p) return fail("Invalid profile id '{}': {}", id, p.error());
  return std::move(p).value();
}

}  // namespace corvalith::commands::profiles
