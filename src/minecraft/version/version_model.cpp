/*
 * Describes the version document as a tree of tables, one per struct, that pair each JSON key with
 * a member and say whether it must be present. VersionDetails is the root, and the types it holds
 * have tables of their own. The read and write functions at the end hand the work to the record
 * layer, which is driven by these tables. Each table is a function-local static, so it is built
 * once, on first use, and the returned reference stays valid afterwards.
 */
#include "minecraft/version/version_model.h"

#include "core/record.h"

namespace corvalith::minecraft::version {

// Order counts in both lists: the same arguments in another order compare unequal. The defaulted
// comparison of VersionDetails comes through here for its `arguments`.
bool Arguments::operator==(const Arguments& o) const { return game == o.game && jvm == o.jvm; }

// Argument lists are raw values (Value): their object keys come out sorted, a key repeated
// inside one object keeps its last value, and too deep a value fails with "recursion limit
// exceeded". Every optional key is written as null when absent.

const rec::Record<DownloadInfo>& record_of(const DownloadInfo*) {
  static const rec::Record<DownloadInfo> r("DownloadInfo", {
                                                               rec::required("sha1", &DownloadInfo::sha1),
                                                               rec::required("size", &DownloadInfo::size),
                                                               rec::required("url", &DownloadInfo::url),
                                                           });
  return r;
}

// A document whose downloads lack the client fails to read, while a missing server leaves `server`
// empty.
const rec::Record<Downloads>& record_of(const Downloads*) {
  static const rec::Record<Downloads> r("Downloads", {
                                                         rec::required("client", &Downloads::client),
                                                         rec::optional("server", &Downloads::server),
                                                     });
  return r;
}

// All four keys are needed, so a single classifier entry without a size, for example, fails the
// library that holds it.
const rec::Record<Artifact>& record_of(const Artifact*) {
  static const rec::Record<Artifact> r("Artifact", {
                                                       rec::required("path", &Artifact::path),
                                                       rec::required("sha1", &Artifact::sha1),
                                                       rec::required("size", &Artifact::size),
                                                       rec::required("url", &Artifact::url),
                                                   });
  return r;
}

// Both parts may be missing, so callers test each before use, as natives_artifact does with
// `classifiers`.
const rec::Record<LibraryDownloads>& record_of(const LibraryDownloads*) {
  static const rec::Record<LibraryDownloads> r("LibraryDownloads",
                                               {
                                                   rec::optional("artifact", &LibraryDownloads::artifact),
                                                   rec::optional("classifiers", &LibraryDownloads::classifiers),
                                               });
  return r;
}

// An empty "os" object reads as a present OsRule without a name, which library_applies treats like
// a rule with no os at all.
const rec::Record<OsRule>& record_of(const OsRule*) {
  static const rec::Record<OsRule> r("OsRule", {
                                                   rec::optional("name", &OsRule::name),
                                                   rec::optional("arch", &OsRule::arch),
                                               });
  return r;
}

// The action is kept as free text and not checked here; library_applies compares it with "allow"
// and takes any other word as a refusal.
const rec::Record<Rule>& record_of(const Rule*) {
  static const rec::Record<Rule> r("Rule", {
                                               rec::required("action", &Rule::action),
                                               rec::optional("os", &Rule::os),
                                           });
  return r;
}

// Absent and empty `rules` are different values and must stay so: library_applies accepts a
// library without rules but refuses one whose list is empty.
const rec::Record<Library>& record_of(const Library*) {
  static const rec::Record<Library> r("Library", {
                                                     rec::required("name", &Library::name),
                                                     rec::optional("downloads", &Library::downloads),
                                                     rec::optional("rules", &Library::rules),
                                                     rec::optional("natives", &Library::natives),
                                                 });
  return r;
}

// When a document has "arguments", both lists must be there. A child version is not held to this,
// because merge_parent_version looks up each list in the raw JSON by itself.
const rec::Record<Arguments>& record_of(const Arguments*) {
  static const rec::Record<Arguments> r("Arguments", {
                                                         rec::required("game", &Arguments::game),
                                                         rec::required("jvm", &Arguments::jvm),
                                                     });
  return r;
}

const rec::Record<AssetIndex>& record_of(const AssetIndex*) {
  static const rec::Record<AssetIndex> r("AssetIndex", {
                                                           rec::required("id", &AssetIndex::id),
                                                           rec::required("sha1", &AssetIndex::sha1),
                                                           rec::required("size", &AssetIndex::size),
                                                           rec::required("totalSize", &AssetIndex::totalSize),
                                                           rec::required("url", &AssetIndex::url),
                                                       });
  return r;
}

const rec::Record<JavaVersion>& record_of(const JavaVersion*) {
  static const rec::Record<JavaVersion> r("JavaVersion", {
                                                             rec::required("component", &JavaVersion::component),
                                                             rec::required("majorVersion", &JavaVersion::majorVersion),
                                                         });
  return r;
}

// Both argument forms are optional, so a document with either, both or neither reads. The required
// keys mean that a child version giving only its own changes does not read as VersionDetails,
// which is why merge_parent_version takes the child as plain JSON. Making another key required
// would reject existing documents that lack it.
const rec::Record<VersionDetails>& record_of(const VersionDetails*) {
  static const rec::Record<VersionDetails> r(
      "VersionDetails", {
                            rec::required("id", &VersionDetails::id),
                            rec::required("type", &VersionDetails::type),
                            rec::required("mainClass", &VersionDetails::mainClass),
                            rec::optional("minecraftArguments", &VersionDetails::minecraftArguments),
                            rec::optional("arguments", &VersionDetails::arguments),
                            rec::required("libraries", &VersionDetails::libraries),
                            rec::required("downloads", &VersionDetails::downloads),
                            rec::required("assetIndex", &VersionDetails::assetIndex),
                            rec::required("assets", &VersionDetails::assets),
                            rec::optional("javaVersion", &VersionDetails::javaVersion),
                        });
  return r;
}

// Starts from a parsed node, so library_from_value can read one entry of a child version without
// going through text.
Result<Library> read_library(const jr::Node& n) { return rec::read<Library>(n); }
Result<VersionDetails> parse_version_details(std::string_view text) { return rec::parse<VersionDetails>(text); }

Json library_to_json(const Library& l) { return rec::write(l); }
Json version_details_to_json(const VersionDetails& v) { return rec::write(v); }

std::string version_details_to_pretty_json(const VersionDetails& v) {
  // The replace handler keeps the writer infallible should a text hold invalid UTF-8.
  return version_details_to_json(v).dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace corvalith::minecraft::version
