/*
 * Turns a launch request into a running game. The profile leads to the account, the loader to the
 * version folder, and these are gathered with the version document, Java path and settings into
 * one LaunchConfig, from which the command is built and passed to start_game_process. The order
 * matters: the running flag is claimed before folders are touched, loader repair comes before the
 * version document is looked for, and natives are prepared before the start. A step that fails
 * after the claim returns its error, and RunningClaim gives the flag back on the way out.
 */
#include "commands/launcher/launch.h"

#include <nlohmann/json.hpp>

#include <fmt/ranges.h>

#include <chrono>
#include <mutex>

#include "commands/accounts/accounts.h"
#include "commands/exceptions/exceptions.h"
#include "commands/java/detection.h"
#include "commands/launcher/game_process.h"
#include "commands/launcher/game_state.h"
#include "commands/launcher/loader_lookup.h"
#include "commands/launcher/natives.h"
#include "commands/loaders/loader_traits.h"
#include "commands/profiles/profiles.h"
#include "commands/redact/redact.h"
#include "commands/settings/settings.h"
#include "core/folder.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/safe_path.h"
#include "minecraft/launch/command_line.h"

namespace corvalith::commands::launcher {

namespace stdfs = std::filesystem;
using minecraft::launch::LaunchConfig;

namespace {

constexpr std::string_view kTarget = "corvalith_lib::commands::launcher";

std::mutex g_java_mu;  // guards g_cached_java_path
std::optional<std::string> g_cached_java_path;

// Logs how long the launch's steps take: stage() measures from the previous stage() call, total()
// from construction. Example: stages ending at 40 ms and 100 ms log 40 and 60.
class Timing {
 public:
  void stage(std::string_view label) {
    const auto now = std::chrono::steady_clock::now();
    log::info(kTarget, "[LAUNCH TIMING] {}: {}ms", label, ms(now - stage_));
    stage_ = now;
  }
  void total() {
    log::info(kTarget,
              "[LAUNCH TIMING] ====== Total pre-spawn: {}ms ======", ms(std::chrono::steady_clock::now() - start_));
  }

 private:
  static long long ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  }
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now(), stage_ = start_;
};

// Gives the running flag back unless the game was handed to the process start.
class RunningClaim {
 public:
  ~RunningClaim() {
    if (held_) game_running_flag().store(false);
  }
  void hold() { held_ = true; }
  void hand_over() { held_ = false; }

 private:
  // False until the claim has succeeded: a launch turned away because a game is running must not
  // clear that game's flag when it returns.
  bool held_ = false;
};

using log::debug_optional;

// The profile's loader when it is one the launch installs; none for no loader.
const loaders::LoaderTraits* loader_of(const std::optional<std::string>& mod_loader) {
  // A known loader with installed_as unset counts as none here, so the launch uses the plain
  // version; choose_java still asks such a loader for its Java.
  const loaders::LoaderTraits* l = loaders::find_loader(mod_loader);
  return l && l->installed_as ? l : nullptr;
}

// Finds the name of the version folder: the plain version without a loader, else the installed
// loader version, else what a fresh install answers. A failed install is reported and ends the
// launch.
Result<std::string> launch_version_id(const LaunchRequest& r, const stdfs::path& game_data_dir) {
  const loaders::LoaderTraits* l = loader_of(r.mod_loader);
  if (!l) return r.version;
  if (auto found = loaders::find_installed(*l, game_data_dir, r.version)) {
    log::info(kTarget, "Using {} version: {}", l->display, *found);
    return *found;
  }
  log::warn(kTarget, "{} version missing for {}. Attempting automatic reinstall.", l->display, r.version);
  auto installed = l->install(r.version, loaders::Progress::Silent);
  if (installed) {
    log::info(kTarget, "{} auto-remediation succeeded for {}: {}", l->display, r.version, *installed);
    return *installed;
  }
  const std::string message =
      fmt::format("Your profile is corrupted: {} for Minecraft {} is missing and auto-repair failed: {}", l->display,
                  r.version, installed.error());
  exceptions::ExceptionContext ctx;
  ctx.profile_id = r.profile_id;
  ctx.minecraft_version = r.version;
  ctx.mod_loader = std::string(l->key);
  ctx.data_dir = fs::display(game_data_dir);
  ctx.set_metadata(Value{{"auto_remediation_attempted", true},
                         {"auto_remediation", std::string(l->remediation)},
                         {"auto_remediation_result", "failed"}});
  exceptions::report_exception("Launcher", l->find_operation, message, ctx);
  return fail("{}", message);
}

Result<std::string> resolve_logged(std::string_view line) {
  auto p = java::resolve_java_path();
  if (p) log::info(kTarget, "{}: {}", line, *p);
  return p;
}

// Tries in order the path from the request, the loader's own Java, the cached path and a general
// lookup. The cache is filled by the last step alone, so a path picked for one request or loader
// is not reused for others.
Result<std::string> choose_java(const LaunchRequest& r) {
  log::info(kTarget, "Resolving Java path (input: {})", r.java_path);
  if (!r.java_path.empty() && r.java_path != "auto") {
    std::error_code ec;
    // With `ec` a path that cannot be checked counts as missing instead of throwing, which leads
    // to the fallback below.
    if (stdfs::exists(r.java_path, ec)) {
      log::info(kTarget, "Using specified Java: {}", r.java_path);
      return r.java_path;
    }
    log::warn(kTarget, "Specified Java path no longer exists: {} — falling back to auto-detection", r.java_path);
    return resolve_logged("Fallback auto-detected Java");
  }
  const loaders::LoaderTraits* loader = loaders::find_loader(r.mod_loader);
  // Empty when there is no loader, when it has no launch_java, or when that has no answer for this
  // version; the cache and the general lookup then follow.
  if (auto own = loader && loader->launch_java ? loader->launch_java(r.version) : std::nullopt) {
    if (!own->note.empty()) log::info(kTarget, "{}", own->note);
    if (auto p = own->path()) {
      log::info(kTarget, "{}", fmt::format(fmt::runtime(own->found), *p));
      return *p;
    }
    log::info(kTarget, "{}", own->not_found);
    return resolve_logged(own->fallback);
  }
  // Held during the lookup too, so a second caller waits for the first one's result instead of
  // searching as well.
  std::lock_guard lock(g_java_mu);
  if (g_cached_java_path) {
    log::info(kTarget, "Using cached Java path: {}", *g_cached_java_path);
    return *g_cached_java_path;
  }
  // A failed lookup returns here before the cache is set, so the next launch searches again.
  CV_ASSIGN(std::string found, resolve_logged("Auto-detected Java"));
  g_cached_java_path = found;
  return found;
}

// The profile's own game folder for a loader profile, with its `mods` folder.
Result<stdfs::path> prepare_game_dir(const LaunchRequest& r, const stdfs::path& game_data_dir) {
  if (!r.mod_loader || r.profile_id.empty()) return game_data_dir;
  auto dir = profiles::profile_game_dir(r.profile_id);
  if (!dir) return fail("Failed to create profile directory: {}", dir.error());
  log::info(kTarget, "Using profile-specific game directory for mods: {}", fs::display(*dir));
  if (auto st = fs::create_dirs(*dir); !st) return fail("Failed to create profile directory: {}", st.error());
  const auto mods_dir = *dir / "mods";
  if (auto st = fs::create_dirs(mods_dir); !st) return fail("Failed to create mods directory: {}", st.error());
  log::info(kTarget, "Profile mods directory: {}", fs::display(mods_dir));
  if (log::enabled(log::Level::Debug)) {
    std::error_code ec;
    stdfs::directory_iterator it(mods_dir, ec);
    if (!ec) {
      size_t n = 0;
      // A failed step sets `ec` and moves the iterator to its end, so the check after the loop
      // keeps a partial count out of the log.
      for (; it != stdfs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        ++n;
      }
      if (!ec) log::debug(kTarget, "Found {} mod files in profile mods directory", n);
    }
  }
  for (const char* shared : {"assets", "libraries", "versions"}) {
    std::error_code e1, e2;
    if (stdfs::exists(game_data_dir / shared, e1) && !stdfs::exists(*dir / shared, e2)) {
      log::info(kTarget, "Skipping shared {} link creation on Windows to reduce antivirus false positives", shared);
    }
  }
  return *dir;
}

struct Identity {
  std::string account_id, username, uuid, access_token;
  bool offline = false;
};

Result<Identity> find_identity(const LaunchRequest& r) {
  const auto profiles = profiles::load_profiles();
  // Points into the local `profiles`, as `account` points into `data`; both lists must stay alive
  // until the strings are copied into `id`.
  const profiles::Profile* profile = nullptr;
  for (const auto& p : profiles.profiles) {
    if (p.id == r.profile_id) {
      profile = &p;
      break;
    }
  }
  if (!profile) return fail("Profile {} not found", r.profile_id);
  const auto data = accounts::load_accounts();
  const accounts::Account* account = nullptr;
  // A profile bound to an account uses that one or fails: it does not fall back to the active
  // account, so the game is not started under another name. An unbound profile takes the active
  // account.
  if (!profile->account_id.empty()) {
    for (const auto& a : data.accounts)
      if (a.id == profile->account_id) {
        account = &a;
        break;
      }
    if (!account) return fail("Account {} not found for profile {}", profile->account_id, r.profile_id);
  } else {
    if (!data.active_account_id) return fail("No active account set. Please set an active account first.");
    for (const auto& a : data.accounts)
      if (a.id == *data.active_account_id) {
        account = &a;
        break;
      }
    if (!account) return fail("Active account not found. Please set an active account.");
  }
  Identity id;
  id.account_id = account->id;
  id.username = account->profile.username;
  id.uuid = account->profile.uuid;
  if (account->tokens) {
    id.access_token = account->tokens->access_token;
  } else {
    // Without stored tokens the access token is made from the uuid without its dashes: "12ab-34cd"
    // becomes "12ab34cd".
    for (char c : id.uuid)
      if (c != '-') id.access_token.push_back(c);
  }
  id.offline = account->type == accounts::AccountType::Offline;
  return id;
}

}  // namespace

std::vector<std::string> split_java_args(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0;
  // Quotes have no special meaning, so an argument cannot contain a space. Example: "  -Xms1G
  // -Xmx2G " gives the ranges [2, 8) and [11, 17), then i reaches 18 and the loop ends. The casts
  // matter because std::isspace is undefined for negative char values.
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    size_t j = i;
    while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j]))) ++j;
    if (j > i) out.emplace_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

Status launch_game_sequence(const LaunchRequest& r, const platform::Spawner& spawner) {
  Timing timing;
  log::info(kTarget, "[LAUNCH TIMING] ====== Launch sequence started ======");
  // Looked up before the flag is claimed, so an unknown profile or account fails without touching
  // it.
  CV_ASSIGN(Identity who, find_identity(r));
  timing.stage("Profile & account lookup");
  log::info(kTarget, "Launch requested: profile={}, account={}, username={}, version={}, mod_loader={}", r.profile_id,
            who.account_id, who.username, r.version, debug_optional(r.mod_loader));

  RunningClaim claim;
  if (!try_claim_game_running()) return fail("Game is already running");
  claim.hold();

  const stdfs::path game_data_dir = platform::game_data_dir();
  log::info(kTarget, "Base game directory: {}", fs::display(game_data_dir));
  timing.stage("Pre-checks & game dir resolve");

  CV_ASSIGN(stdfs::path game_dir, prepare_game_dir(r, game_data_dir));
  timing.stage("Profile directory & symlinks setup");

  if (!r.partners.empty()) {
    // Through the game folder's handle: a profile folder that is a link is not written into.
    const stdfs::path below = game_dir == game_data_dir ? stdfs::path() : game_dir.lexically_relative(game_data_dir);
    // `below` is empty when the game runs in the shared folder, otherwise it is the way from there
    // to the profile's folder. A folder that cannot be opened costs the partner servers but not
    // the launch: a warning is logged and the next step follows.
    if (auto folder = fs::Folder::open(game_data_dir, below))
      minecraft::write_quick_join_servers(*folder, r.partners);
    else
      log::warn(kTarget, "Not writing servers.dat in {}: {}", fs::display(game_dir), folder.error());
  }

  // May differ from r.version for a loader profile. From here on version_id names the version
  // folder, while r.version still serves for messages and the base version.
  CV_ASSIGN(std::string version_id, launch_version_id(r, game_data_dir));
  timing.stage("Fabric version lookup");

  auto folder = child_path(game_data_dir / "versions", version_id);
  // When child_path gives no folder, this path is built for the log line alone: the test below
  // stops on !folder before it looks at the disk.
  const stdfs::path json_path =
      folder ? *folder / (version_id + ".json") : game_data_dir / "versions" / version_id / (version_id + ".json");
  std::error_code ec;
  if (!folder || !stdfs::exists(json_path, ec)) {
    log::error(kTarget, "Version JSON not found: {}", fs::display(json_path));
    if (const loaders::LoaderTraits* l = loader_of(r.mod_loader)) {
      return fail("{} for version {} is not installed. Please install {} first.", l->display, r.version, l->display);
    }
    return fail("Version {} is not installed. Please download it first.", r.version);
  }

  log::info(kTarget, "Loading version details for: {}", version_id);
  CV_ASSIGN(auto details, load_version_json(game_data_dir, version_id));
  log::info(kTarget, "Version loaded: id={}, mainClass={}, libraries={}", details.id, details.mainClass,
            details.libraries.size());
  timing.stage("Version JSON load & merge");

  CV_ASSIGN(std::string java_path, choose_java(r));
  timing.stage("Java path resolution");

  // version_id may be a loader's own id, so the plain game version is worked out separately for
  // config.base_version.
  const std::string base =
      loaders::base_minecraft_version(version_id, r.version, r.mod_loader, version_parent(game_data_dir, version_id));
  log::info(kTarget, "Base Minecraft version: {}", base);

  settings::Settings settings = settings::load_settings();
  const auto extra = split_java_args(settings.extra_java_args);
  if (!extra.empty()) {
    std::vector<std::string> shown;
    for (const auto& e : extra) shown.push_back(fs::debug_quoted_text(e));
    log::info(kTarget, "Extra JVM args from settings: [{}]", fmt::join(shown, ", "));
  }
  log::info(kTarget, "Creating launch config with memory: {}MB, access_token: {}, offline: {}", r.memory_mb,
            who.access_token.empty() ? std::string("(empty)") : log::redacted(who.access_token), who.offline);
  // 25565 is filled in for the log alone; config.server_port passes on an absent port as absent.
  if (r.server_address)
    log::info(kTarget, "Server quick connect: {}:{}", *r.server_address, r.server_port.value_or(25565));

  LaunchConfig config;
  config.username = who.username;
  config.uuid = who.uuid;
  config.access_token = who.access_token;
  config.version_id = version_id;
  config.base_version = base;
  config.game_dir = game_dir;
  config.game_data_dir = game_data_dir;
  config.java_path = java_path;
  // Moves the document out, so `details` must not be read after this.
  config.version = std::move(details);
  config.extra_jvm_args = extra;
  config.server_address = r.server_address;
  auto rule = loaders::launch_rule(version_id, r.mod_loader);
  config.client_jar_on_class_path = rule.client_jar;
  config.jvm_modules = std::move(rule.jvm_modules);
  config.server_port = r.server_port;
  config.memory_mb = r.memory_mb;
  config.offline = who.offline;

  const auto natives = minecraft::launch::natives_dir(config);
  if (!natives) return fail("Failed to create natives directory: invalid version id '{}'", base);
  log::info(kTarget, "Checking and downloading natives for {} to {}", base, fs::display(*natives));
  // Missing natives are fetched before the extraction step. Both steps take config, so it must be
  // filled in by now.
  CV_TRY(download_missing_natives(config));
  timing.stage("Download missing natives");
  CV_TRY(ensure_natives_extracted(config, *natives));
  timing.stage("Natives extraction check");
  timing.stage("Load settings");

  log::info(kTarget, "Building launch command...");
  const bool no_window = !settings.disable_create_no_window;
  const auto command = minecraft::launch::build_launch_command(config, no_window);
  // Skips building and redacting the long text when it would not be logged.
  if (log::enabled(log::Level::Info)) {
    log::info(kTarget, "Launch command: {}", redact::redact_command_line(minecraft::launch::logged_form(command)));
  }
  if (settings.disable_create_no_window) {
    log::info(kTarget, "CREATE_NO_WINDOW disabled due to previous access errors");
  } else {
    log::info(kTarget, "Using CREATE_NO_WINDOW flag for game process");
  }
  timing.stage("Build command & classpath");
  timing.total();

  // From here the process start owns the flag: it clears it itself when the start fails.
  claim.hand_over();
  // config and settings go along so that a blocked start can turn the window flag off and build
  // the command again.
  return start_game_process(command, config, settings, r.profile_id, spawner);
}

namespace for_tests {
// Makes the next general lookup in choose_java search again.
void reset_cached_java_path() {
  std::lock_guard lock(g_java_mu);
  g_cached_java_path.reset();
}
}  // namespace for_tests

}  // namespace corvalith::commands::launcher
