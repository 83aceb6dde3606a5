#include "commands/profiles/profile_view.h"

namespace corvalith::commands::profiles {

namespace {

Result<ProfileData> read_profile_data(const jr::Node& node) {
  ProfileData p;
  jr::ObjectReader r(node, "struct ProfileData");
  r.required("id", p.id);
  r.required("version", p.version);
  r.optional("modLoader", p.mod_loader);
  if (auto st = r.finish(); !st) return std::move(st).take_error();
  return p;
}

}  // namespace

Result<ProfilesFile> read_profiles_file(const jr::Node& node) {
  ProfilesFile f;
  jr::ObjectReader r(node, "struct ProfilesFile");
  r.custom("profiles", true, [&f](const jr::Node& v) -> Status {
    auto list = jr::read_list<ProfileData>(v, [](const jr::Node& e) { return read_profile_data(e); });
    if (!list) return std::move(list).take_error();
    f.profiles = std::move(list).value();
    return {};
  });
  if (auto st = r.finish(); !st) return std::move(st).take_error();
  return f;
}

Result<ProfilesFile> parse_profiles_file(std::string_view text) {
  auto tree = jr::parse(text);
  if (!tree) return Error{tree.error()};
  return read_profiles_file(**tree);
}

}  // namespace corvalith::commands::profiles
