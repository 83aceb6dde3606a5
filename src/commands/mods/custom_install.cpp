#include "commands/mods/custom_install.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "commands/loaders/loader_traits.h"
#include "commands/loaders/progress.h"
#include "commands/mods/mod_download.h"
#include "commands/mods/mod_support.h"
#include "commands/mods/modrinth_api.h"
#include "commands/mods/task_group.h"
#include "core/folder.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/record.h"
#include "core/safe_path.h"

namespace corvalith::commands::mods {

using loaders::emit_mod_install_progress;

const rec::Record<CustomModInstallResult>& record_of(const CustomModInstallResult*) {
  static const rec::Record<CustomModInstallResult> r(
      "CustomModInstallResult",
      {
          rec::required("success", &CustomModInstallResult::success),
          rec::optional("mod_info", &CustomModInstallResult::mod_info),
          rec::required("dependencies_installed", &CustomModInstallResult::dependencies_installed),
          rec::optional("error", &CustomModInstallResult::error),
      });
  return r;
}

Json to_json(const CustomModInstallResult& r) { return rec::write(r); }

namespace {

// A mod this call puts in place; its record counts once its file is there. `status` and
// `taken` are written by the download's job and read after the group's wait.
struct Placing {
  CustomModInfo info;        // info.filename is the file's name in the mods folder
  bool downloading = false;  // false: an intact file was found in place
  Status status;
  // Another installation running at the same time put the file there while this one waited
  // for it: that one installed it, this one only records it.
  bool taken = false;

  // This call wrote the file: a file found in place, or taken from another installation, is
  // recorded but was not put in place by this call.
  bool put_in_place() const { return status && downloading && !taken; }
};

// One command's state. `known` is the records read at the start; `placing` is what this call
// puts in place, in order, while the files download together on `downloads`. `ahead` is the
// chosen mod's placing while its file downloads before the dependency walk has ended; it
// joins `placing` after the dependencies, so the records keep their order.
struct Installation {
  const net::HttpClient& client;
  std::string profile_id;
  std::string minecraft_version;
  std::string loader;
  fs::Folder mods;  // the profile's mods folder: every look and write goes through it
  std::vector<CustomModInfo> known;
  std::vector<std::unique_ptr<Placing>> placing;
  std::unique_ptr<Placing> ahead;
  TaskGroup downloads;  // last: waited for before the members above go
};

// A slug is compared with slugs, a project id with project ids.
bool same_mod(const CustomModInfo& m, std::string_view slug, const std::optional<std::string>& project_id) {
  return m.slug == slug || (project_id && m.modrinth_id && *m.modrinth_id == *project_id);
}

// Recorded and its file in place: a record whose file is gone counts for nothing, so the mod
// is installed again and its record replaced.
bool recorded(const std::vector<CustomModInfo>& list, const fs::Folder& mods, std::string_view slug,
              const std::optional<std::string>& project_id) {
  return std::any_of(list.begin(), list.end(),
                     [&](const CustomModInfo& m) { return same_mod(m, slug, project_id) && mod_file_in(mods, m); });
}

// Recorded at the start, or put in place by this call (its file may still be on its way).
bool has_mod(const Installation& in, std::string_view slug, const std::optional<std::string>& project_id) {
  return recorded(in.known, in.mods, slug, project_id) ||
         std::any_of(in.placing.begin(), in.placing.end(),
                     [&](const auto& p) { return same_mod(p->info, slug, project_id); });
}

// A JAR in the folder holds the slug; the files this call is placing count as there already.
bool installed_by_name(const Installation& in, std::string_view slug) {
  return std::any_of(in.placing.begin(), in.placing.end(),
                     [&](const auto& p) { return jar_name_holds_slug(p->info.filename, slug); }) ||
         is_mod_installed(in.mods, slug);
}

std::optional<uint64_t> size_on_disk(const fs::Folder& dir, const std::string& name) {
  auto st = dir.stat(name);
  if (!st || !S_ISREG(st->st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st->st_size);
}

// Starts putting the mod's file in place, not yet listed among the placings; none when the mod
// is recorded already (said in the log when `tell_tracked`).
Result<std::unique_ptr<Placing>> start_mod_version(Installation& in, const std::optional<std::string>& icon_url,
                                                   const std::string& slug,
                                                   const std::optional<std::string>& project_id,
                                                   bool tell_tracked = true) {
  auto already = [&]() -> Result<std::unique_ptr<Placing>> {
    if (tell_tracked) log::info(kLogTarget, "Mod {} already tracked in profile", slug);
    return std::unique_ptr<Placing>();
  };
  if (has_mod(in, slug, project_id)) return already();

  CV_ASSIGN(auto found, fetch_compatible_mod_version(in.client, slug, in.minecraft_version, in.loader));
  if (!found) return fail("No compatible version found for {}", slug);
  const ModrinthVersion& version = *found;
  if (has_mod(in, slug, version.project_id)) return already();

  const ModrinthFile* file = primary_file(version);
  if (!file) return fail("No files found for mod version");
  if (auto target = child_path(in.mods.path(), file->filename); !target)
    return fail("Refused mod file name {}: {}", fs::debug_quoted_text(file->filename), target.error());

  auto made = std::make_unique<Placing>();
  Placing& p = *made;
  p.info.slug = slug;
  p.info.name = version.name;
  p.info.filename = file->filename;
  p.info.version = version.version_number;
  p.info.modrinth_id = version.project_id;
  p.info.icon_url = icon_url;
  p.info.is_manual = false;
  if (mod_file_intact(in.mods, file->filename, strongest_digest(file->hashes))) {
    log::info(kLogTarget, "Mod file {} already exists", file->filename);
  } else {
    p.downloading = true;
    in.downloads.start([&p, &mods = in.mods, url = file->url, hashes = file->hashes, size = file->size] {
      auto placed = place_mod_file(url, hashes, mods, p.info.filename, size);
      if (!placed)
        p.status = std::move(placed).take_error();
      else
        p.taken = *placed == ModFilePlacement::TakenFromAnother;
    });
  }
  return made;
}

// The same, listed among the placings at once.
Result<Placing*> install_mod_version(Installation& in, const std::optional<std::string>& icon_url,
                                     const std::string& slug, const std::optional<std::string>& project_id) {
  CV_ASSIGN(auto made, start_mod_version(in, icon_url, slug, project_id));
  if (!made) return nullptr;
  return in.placing.emplace_back(std::move(made)).get();
}

// After the downloads: the records of the mods now in place, stamped, in the order started.
std::vector<CustomModInfo> placed_records(Installation& in) {
  in.downloads.wait();
  std::vector<CustomModInfo> added;
  for (auto& p : in.placing) {
    if (!p->status) continue;
    p->info.file_size = size_on_disk(in.mods, p->info.filename);
    p->info.installed_at = installed_at_now();
    if (p->put_in_place())
      log::info(kLogTarget, "Installed mod {} ({}) for profile {}", p->info.slug, p->info.version, in.profile_id);
    added.push_back(p->info);
  }
  return added;
}

std::optional<std::string> dependency_key(const ModrinthDependency& dep) {
  if (dep.project_id) return "project:" + *dep.project_id;
  if (dep.version_id) return "version:" + *dep.version_id;
  return std::nullopt;
}

// One mod's required dependencies, asked for at once before the walk takes them one by one:
// their projects, and the version lists that the walk and the installation then find cached.
void look_up_together(Installation& in, const std::vector<ModrinthDependency>& deps,
                      std::map<std::string, ProjectSummary>& resolved) {
  std::vector<std::pair<std::string, const ModrinthDependency*>> asked;
  for (const auto& dep : deps) {
    if (dep.dependency_type != "required") continue;
    auto key = dependency_key(dep);
    if (!key || resolved.count(*key) ||
        std::any_of(asked.begin(), asked.end(), [&](const auto& a) { return a.first == *key; }))
      continue;
    asked.emplace_back(*key, &dep);
  }
  if (asked.size() < 2) return;  // one look-up gains nothing from going ahead
  std::vector<std::optional<ProjectSummary>> found(asked.size());
  run_together(asked.size(), [&](size_t i) {
    found[i] = resolve_dependency_project(in.client, *asked[i].second);
    if (found[i]) (void)fetch_compatible_mod_version(in.client, found[i]->slug, in.minecraft_version, in.loader);
  });
  for (size_t i = 0; i < asked.size(); ++i)
    if (found[i]) resolved.emplace(asked[i].first, std::move(*found[i]));
}

// The walk: a stack of slugs, each walked once; a mod's required dependencies are all
// installed before any of theirs. The chosen mod is walked first and never installed here,
// also when a dependency requires it back: the command installs it next.
Result<std::vector<Placing*>> install_required_dependencies(Installation& in, const std::string& chosen,
                                                            const std::optional<std::string>& chosen_id) {
  std::vector<std::string> stack{chosen};
  std::set<std::string> visited;
  std::map<std::string, ProjectSummary> resolved;  // "project:{id}" / "version:{id}"
  std::vector<Placing*> placed;
  while (!stack.empty()) {
    std::string slug = std::move(stack.back());
    stack.pop_back();
    if (!visited.insert(slug).second) continue;

    CV_ASSIGN(auto found, fetch_compatible_mod_version(in.client, slug, in.minecraft_version, in.loader));
    if (!found) return fail("No compatible version found for {}", slug);
    look_up_together(in, found->dependencies, resolved);
    for (const auto& dep : found->dependencies) {
      if (dep.dependency_type != "required") continue;
      const std::optional<std::string> key = dependency_key(dep);
      std::optional<ProjectSummary> summary;
      if (key && resolved.count(*key)) {
        summary = resolved.at(*key);
      } else {
        summary = resolve_dependency_project(in.client, dep);
        if (summary && key) resolved.emplace(*key, *summary);
      }
      if (!summary) continue;

      const bool is_chosen =
          summary->slug == chosen || summary->id == chosen || (chosen_id && summary->id == *chosen_id);
      if (!is_chosen && !has_mod(in, summary->slug, summary->id) && !installed_by_name(in, summary->slug)) {
        emit_mod_install_progress(fmt::format("Installing dependency: {}...", summary->slug), 10, summary->slug);
        auto made = install_mod_version(in, summary->icon_url, summary->slug, summary->id);
        if (!made)
          log::warn(kLogTarget, "Failed to install dependency {}: {}", summary->slug, made.error());
        else if (*made)
          placed.push_back(*made);
      }
      stack.push_back(summary->slug);
    }
  }
  return placed;
}

}  // namespace

Result<CustomModInstallResult> install_custom_mod(const std::string& profile_id, const std::string& slug,
                                                  const std::string& minecraft_version, bool install_dependencies,
                                                  const std::optional<std::string>& mod_loader) {
  CV_ASSIGN(auto client, installation_client());
  // Opened once, without passing through a link: a "mods" that is a link is left alone.
  auto mods = open_profile_mods(profile_id, true);
  if (!mods) {
    if (!profile_mods_dir(profile_id)) return std::move(mods).take_error();
    return fail("Failed to create mods directory: {}", mods.error());
  }

  Installation in{*client,
                  profile_id,
                  minecraft_version,
                  loaders::modrinth_loader(mod_loader),
                  std::move(mods).value(),
                  get_profile_custom_mods(profile_id),
                  {},
                  {}};
  std::vector<CustomModInfo> stale;
  for (const auto& m : in.known)
    if (!mod_file_in(in.mods, m)) stale.push_back(m);
  auto stale_at_start = [&](const CustomModInfo& m) {
    return std::any_of(stale.begin(), stale.end(), [&](const CustomModInfo& s) { return to_json(s) == to_json(m); });
  };
  emit_mod_install_progress(fmt::format("Fetching {}...", slug), 0, slug);

  // The project and the mod's version list go out together; the walk and the installation
  // then find the list cached.
  std::optional<Result<ProjectSummary>> project;
  bool version_found = false;
  const bool tracked = recorded(in.known, in.mods, slug, std::nullopt);
  run_together(tracked ? 1 : 2, [&](size_t i) {
    if (i == 0) {
      project = fetch_modrinth_project(*client, slug);
    } else {
      auto found = fetch_compatible_mod_version(*client, slug, minecraft_version, in.loader);
      version_found = found && *found;
    }
  });
  std::optional<std::string> icon_url;
  std::optional<std::string> project_id;
  if (*project) {
    icon_url = (*project)->icon_url;
    project_id = (*project)->id;
  }

  // The chosen mod's file need not wait for the walk: what decides it is known now (its
  // version is cached). Only with its project id, which the walk needs to tell the chosen mod
  // from its dependencies; any other outcome is left to its usual place after the walk.
  if (install_dependencies && project_id && version_found) {
    auto made = start_mod_version(in, icon_url, slug, project_id, false);
    if (made) in.ahead = std::move(made).value();
  }

  CustomModInstallResult result;
  std::optional<std::vector<Placing*>> dependencies;
  if (install_dependencies) {
    auto placed = install_required_dependencies(in, slug, project_id);
    if (placed)
      dependencies = std::move(placed).value();
    else
      log::warn(kLogTarget, "Failed to install required dependencies for {}: {}", slug, placed.error());
  }

  emit_mod_install_progress(fmt::format("Installing {}...", slug), 50, slug);
  Result<Placing*> chosen = nullptr;
  if (in.ahead)
    chosen = in.placing.emplace_back(std::move(in.ahead)).get();
  else
    chosen = install_mod_version(in, icon_url, slug, project_id);
  const std::vector<CustomModInfo> added = placed_records(in);
  if (dependencies) {
    for (const Placing* p : *dependencies) {
      if (p->put_in_place())
        result.dependencies_installed.push_back(p->info.name);
      else if (!p->status)
        log::warn(kLogTarget, "Failed to install dependency {}: {}", p->info.slug, p->status.error());
    }
  }
  Result<std::optional<CustomModInfo>> made = std::optional<CustomModInfo>{};
  if (!chosen)
    made = std::move(chosen).take_error();
  else if (*chosen && !(*chosen)->status)
    made = fail((*chosen)->status.error());
  else if (*chosen)
    made = std::optional<CustomModInfo>((*chosen)->info);

  // Every record this call made goes into the file, merged into what is there now: another
  // installation may have recorded mods (or this same mod) since this one started. A record
  // of the same mod that was stale when this call began, or whose file is gone, gives way.
  bool chosen_recorded_now = false;
  Status saved = update_profile_mods(profile_id, [&](std::vector<CustomModInfo>& list) {
    bool changed = false;
    for (size_t i = 0; i < added.size(); ++i) {
      const CustomModInfo& r = added[i];
      changed |= std::erase_if(list, [&](const CustomModInfo& m) {
                   return same_mod(m, r.slug, r.modrinth_id) && (!mod_file_in(in.mods, m) || stale_at_start(m));
                 }) > 0;
      if (recorded(list, in.mods, r.slug, r.modrinth_id)) continue;
      list.push_back(r);
      changed = true;
      if (made && *made && i + 1 == added.size()) chosen_recorded_now = true;
    }
    return changed;
  });

  if (!made) {
    if (!saved) log::warn(kLogTarget, "Failed to record the dependencies of {}: {}", slug, saved.error());
    emit_mod_install_progress("Failed", 100, slug);
    result.success = false;
    result.error = made.error();
    return result;
  }
  if (*made && !saved) return std::move(saved).take_error();
  if (!*made || !chosen_recorded_now) {
    if (!saved) log::warn(kLogTarget, "Failed to record the dependencies of {}: {}", slug, saved.error());
    emit_mod_install_progress("Already installed", 100, slug);
    result.success = true;
    result.error = "Mod is already installed";
    return result;
  }
  emit_mod_install_progress("Complete!", 100, slug);
  result.success = true;
  result.mod_info = std::move(**made);
  return result;
}

}  // namespace corvalith::commands::mods
