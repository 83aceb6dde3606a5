/*
 * Gets a launched version's native libraries onto disk: jars absent from the libraries folder are
 * downloaded, then the native files inside the jars are unpacked flat into one natives folder. The
 * two steps are separate entry points that share only the file system, so the download has to run
 * first; extraction merely warns about an absent jar and goes on. A marker file in the natives
 * folder, written last, lets later launches of the same version skip the unpacking. A jar that
 * fails is rolled back and logged, and the remaining jars are still unpacked.
 */
#include "commands/launcher/natives.h"

#include <unistd.h>

#include <cerrno>
#include <memory>

#include <fmt/ranges.h>

#include "core/archive.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/safe_path.h"
#include "downloading/download_manager.h"
#include "minecraft/version/version_rules.h"

namespace corvalith::commands::launcher {

namespace stdfs = std::filesystem;
using minecraft::launch::LaunchConfig;
using minecraft::version::Library;

namespace {

constexpr std::string_view kTarget = "corvalith_lib::commands::launcher";

// The ending must match exactly, case included: "liba.so" is taken, "liba.so.1" and "A.DLL" are
// not.
bool is_native_name(std::string_view n) {
  return n.ends_with(".dll") || n.ends_with(".so") || n.ends_with(".dylib") || n.ends_with(".jnilib");
}

// The flat file name of an entry, or none when the entry names a place outside the folder.
std::optional<std::string> flat_name(std::string_view entry) {
  // Both slashes count as separators on every platform, because an entry name may have been
  // written with either.
  if (entry.empty() || entry[0] == '/' || entry[0] == '\\') return std::nullopt;
  if (entry.size() >= 2 && entry[1] == ':') return std::nullopt;  // a drive letter
  size_t start = 0;
  std::string_view last;
  // Walks the parts and keeps the last: "a/b/x.dll" gives "a", "b", "x.dll" and returns "x.dll".
  // Each part is tested on the way, so "a/../x.dll" is refused although its last part alone would
  // be a plain file name.
  while (true) {
    const size_t sep = entry.find_first_of("/\\", start);
    const auto part = entry.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
    if (part == "..") return std::nullopt;
    last = part;
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  return std::string(last);
}

// A native jar of one library: its classifier, or empty for the modern artifact form.
struct NativeJar {
  // extract_natives tests this for emptiness to choose between its two sets of log lines.
  std::string classifier;
  minecraft::version::Artifact artifact;
};

// The native jars of one library for the profile, classifier form first, logging the
// lookups as it goes so they sit beside that library's extraction lines.
std::vector<NativeJar> native_jars_of(const Library& lib, const platform::PlatformProfile& profile) {
  std::vector<NativeJar> out;
  if (!minecraft::version::library_applies(lib, profile)) return out;
  if (auto classifier = minecraft::version::natives_classifier(lib, profile)) {
    // The expanded text is what the classifier map is searched for and what the resulting
    // NativeJar carries.
    const std::string expanded = minecraft::version::expand_arch(*classifier, profile);
    log::debug(kTarget, "Looking for native classifier '{}' in library '{}'", expanded, lib.name);
    if (lib.downloads && lib.downloads->classifiers) {
      const auto& map = *lib.downloads->classifiers;
      if (auto it = map.find(expanded); it != map.end()) {
        out.push_back({expanded, it->second});
      } else {
        std::vector<std::string> names;
        for (const auto& [k, v] : map) names.push_back(fs::debug_quoted_text(k));
        log::debug(kTarget, "Classifier '{}' not found in classifiers: [{}]", expanded, fmt::join(names, ", "));
      }
    }
  }
  // Tested independently of the classifier form, so one library can yield two jars. With a
  // natives_key of "linux" the artifact path has to contain "-natives-linux".
  const std::string modern_marker = "-natives-" + profile.natives_key;
  if (lib.downloads && lib.downloads->artifact &&
      lib.downloads->artifact->path.find(modern_marker) != std::string::npos) {
    out.push_back({"", *lib.downloads->artifact});
  }
  return out;
}

}  // namespace

Result<uint64_t> extract_native_jar(const stdfs::path& jar, const stdfs::path& natives_dir) {
  // A natives jar holds a few MiB of libraries: the bound refuses an archive bomb.
  constexpr archive::Limits kLimits{256u << 20, 20};
  // The jar is read twice and a reader only moves forward, so each pass opens its own. `opened` in
  // the error separates a file that could not be opened from one that opened but is not a readable
  // ZIP.
  auto open = [&]() -> Result<archive::Reader> {
    auto opened = archive::Reader::open_file(jar, archive::Format::Zip, kLimits);
    if (auto* e = std::get_if<archive::Reader::OpenError>(&opened)) {
      if (!e->opened) return fail("Failed to open JAR: {}", e->cause);
      return fail("Failed to read JAR as ZIP: {}", e->cause);
    }
    return std::move(std::get<archive::Reader>(opened));
  };
  // Every header first: a jar past the reader's entry bounds is refused before it writes.
  {
    // This pass takes no content and writes nothing. The block closes its reader before the second
    // one opens the same jar.
    CV_ASSIGN(auto headers, open());
    for (;;) {
      auto next = headers.next();
      if (!next) return fail("Failed to read ZIP entry: {}", next.error());
      if (!*next) break;
    }
  }
  // A fresh reader, as the first one has been read to its end.
  CV_ASSIGN(auto reader, open());
  // What this jar wrote goes again when it fails part way.
  archive::Rollback rollback;
  uint64_t count = 0;
  while (true) {
    auto next = reader.next();
    if (!next) return fail("Failed to read ZIP entry: {}", next.error());
    if (!*next) break;
    const archive::Entry& entry = **next;
    const std::string& name = entry.name;
    // rfind with position 0 looks only at the start of the name. A name that passes is_native_name
    // ends in one of the library endings, so flat_name cannot return an empty text for it.
    if (name.rfind("META-INF/", 0) == 0 || entry.type != archive::Entry::Type::File || !is_native_name(name)) continue;
    auto flat = flat_name(name);
    // The flat name still goes through child_path, which has the last word on the target. The
    // "climbs out" text is never shown: it only marks the failure, and the warning below has its
    // own wording.
    auto target = flat ? child_path(natives_dir, *flat) : Result<stdfs::path>(fail("climbs out"));
    if (!target) {
      log::warn(kTarget, "Skipping native entry {}: its name leaves the natives folder", fs::debug_quoted_text(name));
      continue;
    }
    // Replace whatever is there, never through a link.
    ::unlink(target->c_str());
    if (auto st = archive::write_entry_file(reader, *target, 0755, rollback); !st) {
      // What is on disk after the failure picks the message: no file there reads as a failed
      // create, a file there as a failed write.
      if (!fs::path_exists(*target)) return fail("Failed to create file {}: {}", fs::display(*target), st.error());
      return fail("Failed to write file {}: {}", fs::display(*target), st.error());
    }
    log::debug(kTarget, "Extracted: {}", *flat);
    // Counts writes, not distinct names: "x/a.so" and "y/a.so" share one target, the later one
    // replaces the earlier, and the count is 2.
    ++count;
  }
  // Has to stay after the loop: the error returns above leave the rollback uncommitted, and that
  // is what takes this jar's files away again.
  rollback.commit();
  return count;
}

// Starting from a cleared folder also drops the old marker, so a run cut short is not taken for a
// finished one at the next launch.
Status extract_natives(const LaunchConfig& c, const stdfs::path& natives_dir,
                       const platform::PlatformProfile& profile) {
  (void)fs::remove_all_no_follow(natives_dir);
  if (auto st = fs::create_dirs(natives_dir); !st) return fail("Failed to create natives directory: {}", st.error());
  log::info(kTarget, "Extracting natives to: {}", fs::display(natives_dir));
  uint64_t total = 0;
  const auto libraries = c.game_data_dir / "libraries";
  for (const auto& lib : c.version.libraries) {
    for (const auto& jar : native_jars_of(lib, profile)) {
      const bool modern = jar.classifier.empty();
      // The path comes from the version document, so it is resolved under the libraries folder. A
      // refused path counts as not present and is skipped like an absent jar; the plain join below
      // is only for the log.
      auto path = relative_path_under(libraries, jar.artifact.path);
      const bool present = path && fs::path_exists(*path);
      const std::string shown = fs::display(path ? *path : libraries / jar.artifact.path);
      if (modern) {
        log::debug(kTarget, "Modern native JAR: {} (exists: {})", shown, present);
        if (!present) log::warn(kTarget, "Modern native JAR not found: {}", shown);
      } else {
        log::debug(kTarget, "Native JAR path: {} (exists: {})", shown, present);
        if (!present) log::warn(kTarget, "Native JAR not found: {}", shown);
      }
      if (!present) continue;
      auto n = extract_native_jar(*path, natives_dir);
      // A failed jar adds nothing to the total and does not end the loop.
      if (!n) {
        log::warn(kTarget, "Failed to extract {}: {}", lib.name, n.error());
        continue;
      }
      if (modern) {
        log::info(kTarget, "Extracted {} files from {} (modern format)", *n, lib.name);
      } else {
        log::info(kTarget, "Extracted {} files from {}", *n, lib.name);
      }
      total += *n;
    }
  }
  log::info(kTarget, "Native extraction complete. Total files extracted: {}", total);
  std::error_code ec;
  // The listing serves the log alone: an error on opening the folder skips it, and an error while
  // stepping ends it with the names read so far.
  stdfs::directory_iterator it(natives_dir, ec);
  if (!ec) {
    std::vector<std::string> names;
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      names.push_back(fs::debug_quoted(it->path().filename()));
    }
    log::info(kTarget, "Natives directory contents: [{}]", fmt::join(names, ", "));
  }
  if (total == 0) log::warn(kTarget, "No native libraries were extracted! This may cause LWJGL to fail.");
  return {};
}

// Version "1.20.1" with 45 libraries gives "1.20.1:45". One library more makes it "1.20.1:46",
// which no longer matches the stored marker and forces a new extraction.
std::string natives_marker_text(const LaunchConfig& c) {
  return fmt::format("{}:{}", c.version_id, c.version.libraries.size());
}

Status ensure_natives_extracted(const LaunchConfig& c, const stdfs::path& natives_dir,
                                const platform::PlatformProfile& profile) {
  const std::string expected = natives_marker_text(c);
  const auto marker = natives_dir / ".extracted_marker";
  // An absent or unreadable marker is no error; it leads to the extraction below.
  if (auto text = fs::read_file(marker)) {
    const auto first = text->find_first_not_of(" \t\r\n\f\v");
    const auto last = text->find_last_not_of(" \t\r\n\f\v");
    // For "1.20.1:45\n" first is 0 and last is 8, so 9 characters are kept. A blank marker becomes
    // "", which never equals the expected text because that holds a colon.
    const std::string trimmed = first == std::string::npos ? "" : text->substr(first, last - first + 1);
    if (trimmed == expected) {
      log::info(kTarget, "Natives already extracted, skipping (cached)");
      return {};
    }
  }
  log::info(kTarget, "Extracting natives (marker missing or version changed)");
  // The marker has to be written after this call, which empties the folder and would delete it. A
  // failed marker write is ignored: its only cost is another extraction next time.
  CV_TRY(extract_natives(c, natives_dir, profile));
  (void)fs::write_file_atomic(marker, expected);
  log::info(kTarget, "Natives extraction complete");
  return {};
}

Status download_missing_natives(const LaunchConfig& c, const platform::PlatformProfile& profile,
                                net::RetryClock clock) {
  const auto libraries = c.game_data_dir / "libraries";
  std::vector<downloading::DownloadItem> items;
  for (const auto& lib : c.version.libraries) {
    if (!minecraft::version::library_applies(lib, profile)) continue;
    auto artifact = minecraft::version::natives_artifact(lib, profile);
    if (!artifact) continue;
    auto path = relative_path_under(libraries, artifact->path);
    // Existence alone decides: a jar already on disk is not compared with its hash or size here.
    if (!path || fs::path_exists(*path)) continue;
    downloading::DownloadItem item;
    // The classifier is dereferenced without a test, which relies on natives_artifact giving a
    // value only for a library that has a classifier.
    item.name =
        fmt::format("{} ({})", lib.name,
                    minecraft::version::expand_arch(*minecraft::version::natives_classifier(lib, profile), profile));
    item.url = artifact->url;
    item.path = *path;
    // An empty hash or a size of 0 stands for "not given" and leaves the expected value unset.
    if (!artifact->sha1.empty()) item.expected_sha1 = artifact->sha1;
    if (artifact->size > 0) item.expected_size = artifact->size;
    items.push_back(std::move(item));
  }
  if (items.empty()) {
    log::debug(kTarget, "All native JARs already present, skipping download");
    return {};
  }
  log::info(kTarget, "Downloading {} missing native JARs", items.size());
  auto manager = downloading::download_manager_new(downloading::DownloadManagerConfig{}, std::move(clock));
  if (!manager) return fail("Failed to create download manager for natives: {}", manager.error());
  auto result = manager->download_all(std::move(items));
  // Tested before the list of failed items, so the write failure's message wins when both are
  // present.
  if (result.write_failure) {
    const std::string message = downloading::write_failure_text(*result.write_failure);
    log::error(kTarget, "{}", message);
    return fail("{}", message);
  }
  if (!result.failed.empty()) {
    std::vector<std::string> names;
    for (const auto& f : result.failed) names.push_back(f.name);
    const std::string message =
        fmt::format("Failed to download {} native JARs: {}", result.failed.size(), fmt::join(names, ", "));
    log::error(kTarget, "{}", message);
    // The returned message carries just the names; the reason for each jar goes to the log.
    for (const auto& f : result.failed) log::error(kTarget, "  Native '{}': {}", f.name, f.error);
    return fail("{}", message);
  }
  log::info(kTarget, "Natives downloaded: {} succeeded", result.succeeded);
  return {};
}

}  // namespace corvalith::commands::launcher
