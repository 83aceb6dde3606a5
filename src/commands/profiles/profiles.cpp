/*
 * Turns profiles into JSON and back, keeps them in one file in the launcher folder, and derives a
 * profile's game folder from its id. Parsing and rendering share the record tables, and loading
 * and saving share one file description whose check is the same parser. load_profiles rests on
 * load_profiles_if_readable, which itself calls save_profiles when there is no file yet.
 */
#include "commands/profiles/profiles.h"

#include "core/fs.h"
#include "core/launcher_file.h"
#include "core/record.h"
#include "core/safe_path.h"
#include "platform/platform.h"

namespace corvalith::commands::profiles {

namespace stdfs = std::filesystem;

const rec::Record<Profile>& record_of(const Profile*) {
  // A key added here as required fails the reading of the whole list when one stored profile lacks
  // it, so a new field needs optional or defaulted.
  static const rec::Record<Profile> r("Profile", {
                                                     rec::required("id", &Profile::id),
                                                     rec::required("name", &Profile::name),
                                                     rec::required("accountId", &Profile::account_id),
                                                     rec::required("version", &Profile::version),
                                                     rec::required("javaPath", &Profile::java_path),
                                                     rec::required("memory", &Profile::memory),
                                                     rec::required("createdAt", &Profile::created_at, rec::Rfc3339{}),
                                                     rec::optional("modLoader", &Profile::mod_loader),
                                                     rec::optional("modPreset", &Profile::mod_preset),
                                                 });
  return r;
}

const rec::Record<ProfilesData>& record_of(const ProfilesData*) {
  // With `profiles` defaulted, the text `{}` reads as an empty list here, while
  // parse_profiles_file rejects it.
  static const rec::Record<ProfilesData> r("ProfilesData",
                                           {
                                               rec::defaulted("profiles", &ProfilesData::profiles),
                                               rec::optional("selectedProfile", &ProfilesData::selected_profile),
                                           });
  return r;
}

Result<ProfilesData> parse_profiles_data(std::string_view text) { return rec::parse<ProfilesData>(text); }
Json profile_to_json(const Profile& p) { return rec::write(p); }
Json profiles_to_json(const ProfilesData& d) { return rec::write(d); }

std::string render_profiles_file(const ProfilesData& d) {
  // The strict handler throws on a string that is not valid UTF-8; save_profiles catches that
  // before it reaches the replace.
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
    // A failed save is ignored: with no file there are no profiles, so the empty list is a true
    // answer either way.
    ProfilesData empty;
    (void)save_profiles(empty);
    return empty;
  }
  if (file.found != launcher_file::Found::Text) return std::nullopt;
  auto data = parse_profiles_data(file.text);
  if (!data) return std::nullopt;
  return std::move(data).value();
}

// Here an unusable file looks the same as an empty list, so code that deletes what is not listed
// needs load_profiles_if_readable.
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
  // The id is checked before it becomes a path: joined as it is, ".." would name the game data
  // folder itself.
  auto p = child_path(profiles_root(), id);
  if (!p) return fail("Invalid profile id '{}': {}", id, p.error());
  return std::move(p).value();
}

}  // namespace corvalith::commands::profiles
