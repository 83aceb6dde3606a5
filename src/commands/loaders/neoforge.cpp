/*
 * Installs a NeoForge build by running its own installer in a throwaway folder and carrying the
 * result into the game data folder. install_neoforge_loader drives the run: it looks up the pinned
 * build, fetches the JAR, starts it with a chosen Java and reads the JSON it generated. That
 * document is adjusted and its vanilla parents are put in place before the JSON and then the
 * libraries are stored. The temporary folder must outlive the library copy, and the installer's
 * time limit is shared by the whole process.
 */
#include "commands/loaders/neoforge.h"

#include <stdlib.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <set>

#include "commands/java/runtimes.h"
#include "commands/loaders/loader_support.h"
#include "commands/loaders/loader_traits.h"
#include "commands/loaders/loaders.h"
#include "commands/loaders/progress.h"
#include "commands/loaders/vanilla_base.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/safe_path.h"
#include "net/endpoints.h"
#include "net/http_presets.h"
#include "platform/platform.h"

namespace corvalith::commands::loaders {
namespace {

namespace stdfs = std::filesystem;

struct Pinned {
  std::string_view minecraft, neoforge;
};
// Looked up by exact text, so the order of rows is free. The build text goes unchanged into the
// download URL, the version id and the library path. A new row also needs a look at
// neoforge_java_major and neoforge_installer_java, which single out 26.1.2 by its text.
constexpr Pinned kPinned[] = {
    {"1.21.1", "21.1.233"},
    {"1.21.4", "21.4.157"},
    {"1.21.11", "21.11.42"},
    {"26.1.2", "26.1.2.68-beta"},
};

// Generous: the installer downloads and processes the game's libraries itself.
std::atomic<int64_t> g_limit_ms{30 * 60 * 1000};

// A new private folder (0700) in the system's temporary folder, removed when this goes away:
// installations never share it, and nobody else can plant files in it.
class PrivateTempDir {
 public:
  static Result<PrivateTempDir> create() {
    std::error_code ec;
    stdfs::path base = stdfs::temp_directory_path(ec);
    if (ec) return fail(fs::os_error(ec));
    std::string pattern = (base / "corvalith_neoforge_install-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return fail(fs::os_error(errno));
    return PrivateTempDir(stdfs::path(pattern));
  }
  // Emptying the source keeps its destructor from deleting the folder the new object now owns; a
  // moved-from path is not guaranteed to be empty.
  PrivateTempDir(PrivateTempDir&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  PrivateTempDir& operator=(PrivateTempDir&&) = delete;
  ~PrivateTempDir() {
    if (!path_.empty()) (void)fs::remove_all_no_follow(path_);
  }
  const stdfs::path& path() const { return path_; }

 private:
  explicit PrivateTempDir(stdfs::path p) : path_(std::move(p)) {}
  stdfs::path path_;
};

Result<std::string> fetch_installer(const net::HttpClient& client, const std::string& neoforge) {
  // The build appears both as folder and in the file name: 21.1.233 gives
  // 21.1.233/neoforge-21.1.233-installer.jar.
  const std::string url =
      fmt::format("{}/{}/neoforge-{}-installer.jar",
                  net::url(net::Endpoint::NeoForgeMaven, "/releases/net/neoforged/neoforge"), neoforge, neoforge);
  // Downloaded code that we are about to run: it must be the artifact the Maven publishes.
  return fetch_checked_installer(client, url, "NeoForge");
}

Status run_installer(const std::string& java, const stdfs::path& temp) {
  platform::SpawnRequest request;
  request.program = java;
  request.args = {"-jar", fs::display(temp / "neoforge-installer.jar"), "--install-client", fs::display(temp)};
  request.no_console_window = true;
  request.capture_output = true;
  // Read once, so the wait and the message use the same value even if the limit is changed
  // meanwhile; the default of 1,800,000 ms is reported as 1800 seconds.
  const auto limit = neoforge_installer_limit();
  auto ran = platform::run_to_end(request, limit);
  if (auto* e = std::get_if<platform::SpawnError>(&ran))
    return fail("Failed to run NeoForge installer: {}", e->message);
  const auto& out = std::get<platform::RunOutput>(ran);
  if (out.timed_out) return fail("NeoForge installer failed: did not finish within {} seconds", limit.count() / 1000);
  if (out.exit_code != 0) return fail("NeoForge installer failed: {}", fs::display(stdfs::path(out.err)));
  return {};
}

// The vanilla versions of the `inheritsFrom` chain, fetched when their JSON is missing.
Status fetch_vanilla_chain(const Value& document, const std::string& id, const stdfs::path& game_dir,
                           const net::HttpClient& client) {
  if (!document.contains("inheritsFrom") || !document["inheritsFrom"].is_string()) return {};
  std::string x = document["inheritsFrom"].get<std::string>();
  std::set<std::string> seen;
  // The insert reports false for an id already visited, which ends a chain that loops back on
  // itself. A document inheriting from 1.21.1 fetches that version if needed, reads its JSON and
  // stops there when it names no parent.
  while (seen.insert(x).second) {
    auto dir = child_path(game_dir / "versions", x);
    if (!dir) return fail("Failed to download vanilla version {}: {}", x, dir.error());
    const stdfs::path json_path = *dir / (x + ".json");
    if (!path_exists(json_path)) {
      log::info(kLogTarget, "Downloading vanilla version {} (required by NeoForge {})", x, id);
      if (auto st = download_vanilla_for_loader(x, game_dir, client); !st)
        return fail("Failed to download vanilla version {}: {}", x, st.error());
    }
    // The next parent is known only from the file, whether it was just fetched or already there. A
    // file that cannot be read or parsed ends the walk without an error.
    auto text = fs::read_file(json_path);
    if (!text) break;
    auto parsed = parse_json(*text);
    if (!parsed || !parsed->is_object() || !parsed->contains("inheritsFrom") || !(*parsed)["inheritsFrom"].is_string())
      break;
    x = (*parsed)["inheritsFrom"].get<std::string>();
  }
  return {};
}

}  // namespace

Result<std::string> neoforge_version_for(const std::string& minecraft_version) {
  for (const auto& p : kPinned)
    if (p.minecraft == minecraft_version) return std::string(p.neoforge);
  return fail("NeoForge is not supported for Minecraft {}", minecraft_version);
}

Result<std::string> get_neoforge_version(const std::string& minecraft_version) {
  CV_ASSIGN(std::string n, neoforge_version_for(minecraft_version));
  return fmt::format("{}-neoforge{}", minecraft_version, n);
}

// The installation writes the JSON before it copies the libraries, so the JSON alone may be left
// from a run whose copy failed. An unsupported game version is an error here, not false.
Result<bool> is_neoforge_installed(const std::string& minecraft_version) {
  CV_ASSIGN(std::string n, neoforge_version_for(minecraft_version));
  const std::string id = fmt::format("{}-neoforge{}", minecraft_version, n);
  const stdfs::path g = platform::game_data_dir();
  return path_exists(g / "versions" / id / (id + ".json")) &&
         path_exists(g / "libraries/net/neoforged/neoforge" / n / fmt::format("neoforge-{}-universal.jar", n));
}

bool neoforge_installed_as(std::string_view folder, std::string_view minecraft_version) {
  // The text after the version keeps neighbours apart: for 1.21.1 the prefix is 1.21.1-neoforge,
  // which 1.21.11-neoforge21.11.42 does not start with. Any build of the game version matches, not
  // just the pinned one.
  return folder.starts_with(std::string(minecraft_version) + "-neoforge");
}

uint32_t neoforge_java_major(std::string_view minecraft_version) { return minecraft_version == "26.1.2" ? 25 : 21; }

std::string neoforge_installer_java(const std::string& minecraft_version) {
  if (minecraft_version == "26.1.2") return java::get_bundled_neoforge_jdk_path().value_or("java");
  // The remaining versions prefer the JDK 21 and take the other bundled JDK when it is absent; the
  // bare command java is the last resort.
  if (auto jdk21 = java::get_bundled_neoforge_jdk21_path()) return *jdk21;
  return java::get_bundled_neoforge_jdk_path().value_or("java");
}

std::chrono::milliseconds neoforge_installer_limit() { return std::chrono::milliseconds(g_limit_ms.load()); }
void set_neoforge_installer_limit(std::chrono::milliseconds limit) { g_limit_ms = limit.count(); }

Status adjust_neoforge_document(Value& document, const std::string& id, const std::string& minecraft_version) {
  if (!document.is_object()) return fail("Generated version JSON is not an object");
  document["id"] = id;
  if (document.contains("arguments") && document["arguments"].is_object() && document["arguments"].contains("game") &&
      document["arguments"]["game"].is_array()) {
    Value& game = document["arguments"]["game"];
    // Stopping one short of the end leaves a trailing flag without a value alone. For game version
    // 1.21.1 the element after the flag becomes 1.21.1, whatever it held.
    for (size_t i = 0; i + 1 < game.size(); ++i)
      if (game[i].is_string() && game[i].get<std::string>() == "--fml.mcVersion") game[i + 1] = minecraft_version;
  }
  return {};
}

Status copy_dir_recursive(const stdfs::path& from, const stdfs::path& to) {
  if (!path_exists(to)) CV_TRY(fs::create_dirs(to));
  std::error_code ec;
  stdfs::directory_iterator it(from, ec);
  if (ec) return fail(fs::os_error(ec));
  for (stdfs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return fail(fs::os_error(ec));
    const stdfs::path target = to / it->path().filename();
    // symlink_status does not follow links, so a link to a folder is not taken for a folder and
    // the recursion does not descend through it.
    const auto status = it->symlink_status(ec);
    if (ec) return fail(fs::os_error(ec));
    if (stdfs::is_directory(status)) {
      CV_TRY(copy_dir_recursive(it->path(), target));
    } else if (stdfs::is_regular_file(status)) {
      std::error_code probe;
      // A dangling link at the target counts as existing too and is kept. The error in probe is
      // not read: a target that cannot be examined is treated as absent.
      if (stdfs::exists(stdfs::symlink_status(target, probe))) continue;  // keep what the game data has
      CV_TRY(fs::create_dirs(target.parent_path()));
      CV_TRY(copy_file_into_place(it->path(), target));
    }
    // Links and special files are not copied: a link could point anywhere on the machine.
  }
  // A failed increment makes the iterator equal to end, so the loop stops without reaching its own
  // check; that error is caught here.
  if (ec) return fail(fs::os_error(ec));
  return {};
}

Result<std::string> install_neoforge_loader(const std::string& v, Progress progress) {
  CV_ASSIGN(std::string n, neoforge_version_for(v));
  const std::string id = fmt::format("{}-neoforge{}", v, n);
  InstallLock lock(kNeoForge, v);
  const stdfs::path game_dir = platform::game_data_dir();
  log::info(kLogTarget, "Installing NeoForge {} for Minecraft {}", n, v);
  emit_loader_install_progress(progress, "Downloading NeoForge installer...", 0, "neoforge-installer");

  CV_ASSIGN(auto client, net::build_http_client(net::client_preset(net::ClientPreset::Installer)));
  CV_ASSIGN(std::string installer, fetch_installer(*client, n));

  emit_loader_install_progress(progress, "Running NeoForge installer...", 20, "installer");
  auto temp = PrivateTempDir::create();
  if (!temp) return fail("Failed to create temp directory: {}", temp.error());
  const stdfs::path t = temp->path();
  // The installer expects a launcher profile file in its target folder, so an empty one has to be
  // there before it runs.
  if (auto st = fs::write_file_atomic(t / "launcher_profiles.json", "{}"); !st)
    return fail("Failed to create launcher_profiles.json: {}", st.error());
  if (auto st = fs::write_file_atomic(t / "neoforge-installer.jar", installer); !st)
    return fail("Failed to write installer JAR: {}", st.error());

  const std::string java = neoforge_installer_java(v);
  log::info(kLogTarget, "Running NeoForge installer with Java: {}", java);
  CV_TRY(run_installer(java, t));

  emit_loader_install_progress(progress, "Processing NeoForge installation...", 50, "version-json");
  // The installer uses its own naming, neoforge-21.1.233, while the launcher stores the same
  // document as 1.21.1-neoforge21.1.233.
  const stdfs::path generated = t / "versions" / ("neoforge-" + n) / ("neoforge-" + n + ".json");
  if (!path_exists(generated)) return fail("NeoForge installer did not produce version JSON");
  auto text = fs::read_file(generated);
  if (!text) return fail("Failed to read generated version JSON: {}", text.error());
  auto parsed = parse_json(*text);
  if (!parsed) return fail("Failed to parse generated version JSON: {}", parsed.error());
  Value document(*parsed);
  CV_TRY(adjust_neoforge_document(document, id, v));

  // Done before the version folder is created, so a parent that cannot be fetched leaves no new
  // folder for this id.
  CV_TRY(fetch_vanilla_chain(document, id, game_dir, *client));

  const stdfs::path version_dir = game_dir / "versions" / id;
  if (auto st = fs::create_dirs(version_dir); !st) return fail("Failed to create version directory: {}", st.error());
  CV_TRY(write_version_json(version_dir / (id + ".json"), document, "Failed to serialize version JSON: {}",
                            "Failed to write version JSON: {}"));

  emit_loader_install_progress(progress, "Copying NeoForge libraries...", 70, "libraries");
  if (path_exists(t / "libraries")) {
    if (auto st = copy_dir_recursive(t / "libraries", game_dir / "libraries"); !st)
      return fail("Failed to copy libraries: {}", st.error());
  }

  emit_loader_install_progress(progress, "NeoForge installed successfully!", 100, "complete");
  return id;
}

}  // namespace corvalith::commands::loaders
