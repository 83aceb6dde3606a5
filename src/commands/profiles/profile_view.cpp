/*
 * Ties the two narrow records to the JSON reader, so that parse_profiles_file fills a whole
 * ProfilesFile in one call. Each record_of builds its table once, on its first call, and returns
 * that same table afterwards; the pointer parameter is never read and only picks the overload.
 */
#include "commands/profiles/profile_view.h"

#include "core/record.h"

namespace corvalith::commands::profiles {

const rec::Record<ProfileData>& record_of(const ProfileData*) {
  static const rec::Record<ProfileData> r("ProfileData", {
                                                             rec::required("id", &ProfileData::id),
                                                             rec::required("version", &ProfileData::version),
                                                             rec::optional("modLoader", &ProfileData::mod_loader),
                                                         });
  return r;
}

const rec::Record<ProfilesFile>& record_of(const ProfilesFile*) {
  static const rec::Record<ProfilesFile> r("ProfilesFile", {
                                                               rec::required("profiles", &ProfilesFile::profiles),
                                                           });
  return r;
}

Result<ProfilesFile> parse_profiles_file(std::string_view text) { return rec::parse<ProfilesFile>(text); }

}  // namespace corvalith::commands::profiles
