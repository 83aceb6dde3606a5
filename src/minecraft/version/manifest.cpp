/*
 * Ties the manifest structs to their JSON keys through one table per type, built on first use and
 * kept until the program ends. Parsing and writing both go through these tables, so a key's name
 * is set in one place. The digest is the exception: it is read when present but left out of the
 * written form, so writing a manifest and parsing it again loses it.
 */
#include "minecraft/version/manifest.h"

#include "core/record.h"

namespace corvalith::minecraft::version {

namespace {

// Not one of the record's keys: taken when it is a digest-like text, ignored otherwise.
struct DigestIfText {
  // A number, null or object here yields an absent digest instead of an error, so one odd entry
  // does not fail the whole manifest. A string is kept as it stands, with neither its length nor
  // its digits tested.
  Result<std::optional<std::string>> read(const jr::Node& n) const {
    if (n.kind == jr::Node::Kind::String) return std::optional<std::string>(n.text);
    return std::optional<std::string>{};
  }
  Json write(const std::optional<std::string>&) const { return nullptr; }
};

}  // namespace

// The pointer only selects the overload and is never read, so a null one will do.
const rec::Record<LatestVersions>& record_of(const LatestVersions*) {
  static const rec::Record<LatestVersions> r("LatestVersions", {
                                                                   rec::required("release", &LatestVersions::release),
                                                                   rec::required("snapshot", &LatestVersions::snapshot),
                                                               });
  return r;
}

const rec::Record<VersionInfo>& record_of(const VersionInfo*) {
  static const rec::Record<VersionInfo> r("VersionInfo", {
                                                             rec::required("id", &VersionInfo::id),
                                                             rec::required("type", &VersionInfo::type),
                                                             rec::required("url", &VersionInfo::url),
                                                             rec::required("time", &VersionInfo::time),
                                                             rec::required("releaseTime", &VersionInfo::releaseTime),
                                                             rec::read_only("sha1", &VersionInfo::sha1, DigestIfText{}),
                                                         });
  return r;
}

const rec::Record<VersionManifest>& record_of(const VersionManifest*) {
  static const rec::Record<VersionManifest> r("VersionManifest",
                                              {
                                                  rec::required("latest", &VersionManifest::latest),
                                                  rec::required("versions", &VersionManifest::versions),
                                              });
  return r;
}

Result<VersionManifest> parse_version_manifest(std::string_view text) { return rec::parse<VersionManifest>(text); }

Json version_manifest_to_json(const VersionManifest& m) { return rec::write(m); }

}  // namespace corvalith::minecraft::version
