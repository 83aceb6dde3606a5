/*
 * Installs a preset's mods and their required dependencies into a profile, then adds the HUD and
 * configures the skin loader. The work goes in rounds: version lists for a batch are fetched
 * together, a file is chosen for each mod and its download started in the background, and the
 * dependencies found form the next batch. Mods without a usable version and dependencies that
 * can't be resolved are reported as skipped, while a failed list fetch or download ends the call.
 * The result, the sets and the cache copy are touched only by the calling thread; jobs write to
 * their own slots and one atomic flag.
 */
#include "commands/mods/preset_install.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <set>

#include "commands/loaders/progress.h"
#include "commands/mods/custom_mods.h"
#include "commands/mods/hud.h"
#include "commands/mods/hud_install.h"
#include "commands/mods/mod_download.h"
#include "commands/mods/mod_support.h"
#include "commands/mods/modrinth_api.h"
#include "commands/mods/modrinth_cache.h"
#include "commands/mods/presets.h"
#include "commands/mods/skin_loader.h"
#include "commands/mods/task_group.h"
#include "commands/settings/settings.h"
#include "core/folder.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/record.h"
#include "core/safe_path.h"
#include "net/json_request.h"

namespace corvalith::commands::mods {

using loaders::emit_mod_install_progress;

// `name` holds a slug, or a project id when a dependency's look-up failed; known() matches against
// either form.
const rec::Record<SkippedMod>& record_of(const SkippedMod*) {
  static const rec::Record<SkippedMod> r("SkippedMod", {
                                                           rec::required("name", &SkippedMod::name),
                                                           rec::required("reason", &SkippedMod::reason),
                                                       });
  return r;
}

const rec::Record<PresetInstallResult>& record_of(const PresetInstallResult*) {
  static const rec::Record<PresetInstallResult> r("PresetInstallResult",
                                                  {
                                                      rec::required("installed", &PresetInstallResult::installed),
                                                      rec::required("skipped", &PresetInstallResult::skipped),
                                                  });
  return r;
}

Json to_json(const PresetInstallResult& r) { return rec::write(r); }

namespace {

constexpr int kMaxRounds = 5;  // the preset's own mods and four levels of dependencies
constexpr std::string_view kHudItem = "corvalith-hud";
constexpr std::string_view kSkinLoader = "customskinloader";

bool contains(const std::vector<std::string>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// One call's working state.
class PresetRun {
 public:
  // The cache is copied once here, so the run sees its own puts but not what other tasks store
  // meanwhile. `client` is kept by reference and must outlive the object.
  PresetRun(const net::HttpClient& client, fs::Folder mods, std::string minecraft_version, std::string loader)
      : client_(client),
        mods_(std::move(mods)),
        minecraft_version_(std::move(minecraft_version)),
        loader_(std::move(loader)),
        cache_(modrinth_cache_get_global()) {}

  // The rounds; an error has already stored the cache copy. A round's version lists are asked
  // for together; its files download while the next round is looked up, and a file that
  // failed ends the call before the next round is asked for.
  Status install_mods(const std::vector<std::string>& slugs) {
    std::vector<std::string> pending = slugs;
    int round = 0;
    // Example: round 1 installs the preset's mods and round 5 the fourth level of dependencies.
    // What round 5 itself requires is left in `pending` and reported after the loop.
    while (!pending.empty() && round < kMaxRounds) {
      ++round;
      const std::vector<std::string> batch = std::exchange(pending, {});
      look_up_versions(batch);
      const uint32_t n = static_cast<uint32_t>(batch.size());
      for (uint32_t i = 0; i < n; ++i) {
        // The percentage starts again in each round and stays below 100: a batch of 4 reports 0,
        // 25, 50, 75.
        const uint32_t p = i * 100 / std::max<uint32_t>(n, 1);
        if (auto st = install_mod(batch[i], p, round == 1 ? "" : "Dependency: "); !st) return fail_storing(st.error());
      }
      // The failure itself is reported by finish_downloads() below; stopping here only spares the
      // dependency look-ups. A failure that comes after this test is caught at the next round's
      // test or at the end.
      if (download_failed_) break;
      add_dependencies(pending);
    }
    // Must come before the result is used, because install_mod() lists a mod as installed when its
    // download has only been started.
    if (auto st = finish_downloads(); !st) return fail_storing(st.error());
    // A required dependency left out silently would leave a mod that cannot load.
    for (const std::string& slug : pending) {
      // `pending` can name a project already skipped under the same slug; it keeps its first
      // reason and gets no second entry.
      if (known(slug)) continue;
      log::warn(kLogTarget, "Dependency {} not installed: nested more than 4 levels below the preset", slug);
      result_.skipped.push_back(
          {slug, "Required dependency not installed: nested more than 4 levels below the preset"});
    }
    return {};
  }

  PresetInstallResult& result() { return result_; }
  // Passes a copy, so cache_ stays usable afterwards.
  void store_cache() { modrinth_cache_store_global(cache_); }

 private:
  // Takes slugs and project ids alike. A skipped mod counts as known too, so it is not tried again
  // when another mod requires it.
  bool known(std::string_view slug_or_id) const {
    if (contains(result_.installed, slug_or_id)) return true;
    return std::any_of(result_.skipped.begin(), result_.skipped.end(),
                       [&](const SkippedMod& s) { return s.name == slug_or_id; });
  }

  void record(const std::string& slug, const std::string& filename, const std::string& project_id) {
    result_.installed.push_back(slug);
    handled_.insert(filename);
    installed_projects_.insert(project_id);
  }

  // Waits for the files under way first: the text names every file that is in place.
  Status fail_storing(const std::string& message) {
    // The jobs write their `status` without a lock, so it may be read only after this wait.
    downloading_.wait();
    // Lists fetched before the failure are kept, so that a new attempt within the hour need not
    // ask for them again.
    store_cache();
    std::string names;
    for (const auto& d : downloads_)
      if (d->status) names += (names.empty() ? "" : ", ") + d->slug;
    if (names.empty()) return fail(message);
    return fail("{} Mods placed before the failure stay in the profile: {}.", message, names);
  }

  Result<std::vector<ModrinthVersion>> fetch_versions(const std::string& slug) const {
    return net::http_get_json_with_retry<std::vector<ModrinthVersion>>(
        client_, version_list_url(slug, loader_, minecraft_version_), fmt::format("Fetch versions for {}", slug),
        modrinth_retry_options(), parse_version_list, mod_retry_clock());
  }

  // The round's lists that are neither cached nor known yet, asked for at once.
  void look_up_versions(const std::vector<std::string>& batch) {
    std::vector<std::string> asked;
    // `asked` holds no duplicates and nothing already in fetched_, so the emplace below finds no
    // existing key that would make it drop an answer.
    for (const std::string& slug : batch)
      if (!known(slug) && !fetched_.count(slug) && !contains(asked, slug) &&
          !get_cached_versions(cache_, slug, minecraft_version_, loader_))
        asked.push_back(slug);
    std::vector<std::optional<Result<std::vector<ModrinthVersion>>>> answers(asked.size());
    // Each job writes only the slot with its own index, and the vector is sized beforehand, so no
    // lock is needed.
    run_together(asked.size(), [&](size_t i) { answers[i] = fetch_versions(asked[i]); });
    for (size_t i = 0; i < asked.size(); ++i) fetched_.emplace(asked[i], std::move(*answers[i]));
  }

  Result<std::vector<ModrinthVersion>> versions_of(const std::string& slug) {
    if (auto cached = get_cached_versions(cache_, slug, minecraft_version_, loader_)) {
      log::debug(kLogTarget, "Using cached versions for {} (MC {})", slug, minecraft_version_);
      return std::move(*cached);
    }
    auto it = fetched_.find(slug);
    // A slug can be missing from fetched_, for example when its cached list was still valid in
    // look_up_versions() but expired before this call. It is then fetched on its own.
    Result<std::vector<ModrinthVersion>> answer = it != fetched_.end() ? std::move(it->second) : fetch_versions(slug);
    if (it != fetched_.end()) fetched_.erase(it);
    // An error returns here, before the put, so a failed request is never cached. An empty list is
    // a valid answer and is cached.
    CV_ASSIGN(auto list, std::move(answer));
    put_cached_versions(cache_, slug, minecraft_version_, loader_, list);
    return list;
  }

  // Starts the file's download; its outcome counts at finish_downloads().
  void download(const std::string& slug, const ModrinthFile& file, std::string done_line) {
    // The job holds a reference to this Download while later calls grow the vector. Each one is
    // allocated separately, so its address stays the same when the vector moves its pointers.
    Download& d = *downloads_.emplace_back(std::make_unique<Download>(Download{slug, {}}));
    // `file` is captured by copy, since the version list it comes from is a local of install_mod()
    // and is gone before the job may run.
    downloading_.start([this, &d, file, done_line = std::move(done_line)] {
      d.status = download_mod_file(file.url, file.hashes, mods_, file.filename, file.size);
      if (d.status)
        log::info(kLogTarget, "{}", done_line);
      else
        download_failed_ = true;
    });
  }

  // The first file (in the order started) that failed ends the call.
  Status finish_downloads() {
    downloading_.wait();
    for (const auto& d : downloads_) {
      // Only one failure is returned even if several downloads failed; going in start order makes
      // the choice independent of which job ended first.
      if (d->status) continue;
      emit_mod_install_progress(fmt::format("Failed to download {}", d->slug), 0, d->slug);
      return fail("Failed to download mod '{}': {}. Please check your internet connection and try again.", d->slug,
                  d->status.error());
    }
    return {};
  }

  Status install_mod(const std::string& slug, uint32_t p, std::string_view prefix) {
    // Covers a slug that appears twice in a batch or was handled in an earlier round: it gets no
    // second progress event and no second result entry.
    if (known(slug)) return {};
    emit_mod_install_progress(fmt::format("{}{}...", prefix, slug), p, slug);

    auto list = versions_of(slug);
    if (!list) {
      emit_mod_install_progress(fmt::format("Failed to fetch {}", slug), 0, slug);
      return fail(
          "Failed to fetch mod '{}' from Modrinth: {}. Please check your internet connection and "
          "try again.",
          slug, list.error());
    }
    // `version` and `file` point into `list`, which must therefore stay alive and unchanged until
    // the end of this method.
    const ModrinthVersion* version = choose_release(*list);
    if (!version) {
      log::info(kLogTarget, "No compatible version of {} for MC {}", slug, minecraft_version_);
      result_.skipped.push_back({slug, fmt::format("Not available for Minecraft {}", minecraft_version_)});
      return {};
    }
    if (version->version_type != "release")
      log::warn(kLogTarget, "No release version of {} for MC {}, falling back to {}", slug, minecraft_version_,
                version->version_type);
    // Gathered before the checks for existing files, so a mod that is already in the folder still
    // gets its missing dependencies. Entries without a project id are passed over, as there is
    // nothing to look up.
    for (const auto& dep : version->dependencies)
      if (dep.dependency_type == "required" && dep.project_id) required_.push_back(*dep.project_id);

    const ModrinthFile* file = primary_file(*version);
    if (!file) {
      log::warn(kLogTarget, "Version {} of {} has no files", version->version_number, slug);
      result_.skipped.push_back({slug, fmt::format("No files published for Minecraft {}", minecraft_version_)});
      return {};
    }
    // Two projects can publish the same file name. The second counts as installed, and no second
    // download is started that would write to the same name.
    if (handled_.count(file->filename)) {
      log::info(kLogTarget, "{} already handled (same file)", slug);
      result_.installed.push_back(slug);
      installed_projects_.insert(version->project_id);
      return {};
    }
    // The name comes from the network, so it is checked against the mods folder before any look,
    // removal or download uses it. A refused name ends the whole call.
    if (auto target = child_path(mods_.path(), file->filename); !target)
      return fail("Refused mod file name {} of {}: {}", fs::debug_quoted_text(file->filename), slug, target.error());
    const std::string& name = file->filename;

    emit_mod_install_progress(fmt::format("Installing {}...", slug), p, slug);
    const net::ExpectedHash expected = strongest_digest(file->hashes);
    // The disabled copy is checked first: a mod the user has switched off counts as installed, and
    // no enabled copy is put beside it.
    if (mod_file_intact(mods_, name + ".disabled", expected)) {
      log::info(kLogTarget, "{} already installed (disabled)", slug);
    } else if (mod_file_intact(mods_, name, expected)) {
      log::info(kLogTarget, "{} already installed", slug);
    } else if (mods_.stat(name)) {
      log::warn(kLogTarget, "{}: exists but appears corrupted, removing and re-downloading", slug);
      // A file or a link goes (never what a link points at); a folder stays and fails the move.
      (void)mods_.remove(name);
      download(slug, *file, fmt::format("Re-downloaded {} successfully", slug));
    } else {
      download(slug, *file, fmt::format("Installed {} ({})", slug, version->version_number));
    }
    // Recorded before the download has ended, so that later mods in the batch see the slug and
    // file name as taken. If the download fails, finish_downloads() returns an error and this
    // result is not returned.
    record(slug, file->filename, version->project_id);
    return {};
  }

  void add_dependencies(std::vector<std::string>& pending) {
    // Emptied for the next round, which collects its own list.
    const std::vector<std::string> required = std::exchange(required_, {});
    // A project this call installed needs no look-up to be known as installed.
    auto needs_look_up = [&](const std::string& id) { return !known(id) && !installed_projects_.count(id); };
    std::vector<std::string> asked;
    // Several mods often require the same project; it is asked for once, and the loop below reuses
    // that answer.
    for (const std::string& id : required)
      if (needs_look_up(id) && !contains(asked, id)) asked.push_back(id);
    std::vector<std::optional<Result<ProjectSummary>>> answers(asked.size());
    run_together(asked.size(), [&](size_t i) { answers[i] = fetch_modrinth_project(client_, asked[i]); });

    for (const std::string& id : required) {
      // Tested again because this loop adds to the skipped list: an id listed twice whose look-up
      // failed is reported once. The test can only turn from true to false, so an id that passes
      // here is always found in `asked`.
      if (!needs_look_up(id)) continue;
      const size_t at = static_cast<size_t>(std::find(asked.begin(), asked.end(), id) - asked.begin());
      const Result<ProjectSummary>& project = *answers[at];
      if (!project) {
        log::warn(kLogTarget, "Required dependency {} could not be looked up: {}", id, project.error());
        result_.skipped.push_back({id, fmt::format("Required dependency could not be looked up: {}", project.error())});
        continue;
      }
      // Ids are turned into slugs here, since the batches and the result work with slugs. Example:
      // two different ids that give the same slug add one entry to `pending`.
      if (contains(result_.installed, project->slug) || contains(pending, project->slug)) continue;
      log::info(kLogTarget, "Adding dependency: {} (from {})", project->slug, id);
      pending.push_back(project->slug);
    }
  }

  const net::HttpClient& client_;
  fs::Folder mods_;  // the profile's mods folder: every look and write goes through it
  std::string minecraft_version_;
  std::string loader_;
  ModrinthCache cache_;
  PresetInstallResult result_;
  std::set<std::string> handled_;             // file names found or placed in the mods folder
  std::set<std::string> installed_projects_;  // project ids of the installed mods
  std::vector<std::string> required_;         // dependency project ids of this round, in order
  std::map<std::string, Result<std::vector<ModrinthVersion>>> fetched_;  // asked, not yet used

  struct Download {
    std::string slug;
    Status status;  // written by its job; read after downloading_.wait()
  };
  std::vector<std::unique_ptr<Download>> downloads_;  // in the order started
  std::atomic<bool> download_failed_{false};
  TaskGroup downloading_;  // last: waited for before the members above go
};

void install_hud(const net::HttpClient& client, const std::string& profile_id, const std::string& minecraft_version,
                 const std::string& loader, PresetInstallResult& result) {
  // Without a HUD for this game version and loader the step is left out, and no skipped entry is
  // added. The reason is logged only if the game version has a HUD build.
  const auto hud_version = hud_version_for(minecraft_version, loader);
  if (!hud_version) {
    if (hud_build_for_game(minecraft_version)) log::info(kLogTarget, "{}", no_hud_reason(minecraft_version, loader));
    return;
  }
  emit_mod_install_progress("Installing Corvalith HUD...", 96, kHudItem);
  // A failed HUD installation is only logged: the mods are already in place and the preset still
  // succeeds, without the HUD in its installed list.
  if (auto st = install_hud_into_profile(client, profile_id, *hud_version); !st) {
    log::warn(kLogTarget, "Failed to install Corvalith HUD: {}", st.error());
    return;
  }
  log::info(kLogTarget, "Corvalith HUD installed for profile {}", profile_id);
  result.installed.emplace_back(kHudItem);
}

void configure_skin_loader(const std::string& profile_id) {
  // Held until the function returns, so reading the setting, writing the config and disabling the
  // jar all happen under the same hold.
  auto hold = hold_skin_loader_files();
  const bool skins = settings::load_settings().skins_enabled;
  emit_mod_install_progress("Configuring CustomSkinLoader...", 98, "customskinloader-config");
  if (auto st = write_csl_config(profile_id, skins); !st)
    log::warn(kLogTarget, "Failed to configure CustomSkinLoader: {}", st.error());
  else
    log::info(kLogTarget, "CustomSkinLoader configured for profile {}", profile_id);
  // The config is written in both cases; only the jar depends on the setting. A failed config
  // write does not stop the jar from being disabled.
  if (skins) return;
  if (auto off = set_csl_mod_enabled(profile_id, false); !off)
    log::warn(kLogTarget, "Failed to disable CSL jar for {}: {}", profile_id, off.error());
  else
    log::info(kLogTarget, "CustomSkinLoader jar disabled for profile {} (skins not enabled)", profile_id);
}

}  // namespace

Result<PresetInstallResult> install_mod_preset(const std::string& profile_id, const std::string& preset_id,
                                               const std::string& minecraft_version, const std::string& mod_loader) {
  // Opened once, without passing through a link: a "mods" that is a link is left alone.
  auto mods = open_profile_mods(profile_id, true);
  if (!mods) {
    // If the profile's mods path can't be worked out either, the original error is returned as it
    // is; otherwise it is wrapped as a failure to create the folder.
    if (!profile_mods_dir(profile_id)) return std::move(mods).take_error();
    return fail("Failed to create profile mods directory: {}", mods.error());
  }
  const auto presets = mod_presets();
  const auto preset =
      std::find_if(presets.begin(), presets.end(), [&](const ModPreset& p) { return p.id == preset_id; });
  if (preset == presets.end()) return fail("Preset {} not found", preset_id);
  log::info(kLogTarget, "Installing {} mods for Minecraft {}", preset->mod_slugs.size(), minecraft_version);
  CV_ASSIGN(auto client, installation_client());

  // Declared after `client`, so it is destroyed first, and its downloads are waited for while the
  // client still exists.
  PresetRun run(*client, std::move(mods).value(), minecraft_version, mod_loader);
  // On an error the run has already stored its cache copy, so this early return loses no fetched
  // lists.
  CV_TRY(run.install_mods(preset->mod_slugs));
  // A reference, so the HUD added by install_hud() shows in the last count. Example: three mods
  // report "Installed 3 mods" at 95 and, with the HUD, "Installed 4 mods" at 100.
  PresetInstallResult& result = run.result();
  emit_mod_install_progress(fmt::format("Installed {} mods", result.installed.size()), 95, "complete");
  install_hud(*client, profile_id, minecraft_version, mod_loader, result);
  // True also when the skin loader was already in the folder, so its config and jar are brought in
  // line with the current setting each time.
  if (contains(result.installed, kSkinLoader)) configure_skin_loader(profile_id);
  emit_mod_install_progress(fmt::format("Installed {} mods", result.installed.size()), 100, "complete");
  run.store_cache();
  return std::move(result);
}

}  // namespace corvalith::commands::mods
