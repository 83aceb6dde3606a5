#include "commands/mods/custom_install.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>

#include "commands/mods/loader_support.h"
#include "commands/mods/mod_download.h"
#include "commands/mods/modrinth_api.h"
#include "commands/mods/progress.h"
#include "commands/mods/task_group.h"
#include "core/fs.h"
#include "core/log.h"
#include "core/record.h"
#include "core/safe_path.h"

namespace corvalith::commands::mods {

const rec::Record<CustomModInstallResult>& record_of(const CustomModInstallResult*) {
  static const rec::Record<CustomModInstallResult> r("CustomModInstallResult", {
      rec::required("success", &CustomModInstallResult::success),
      rec::optional("mod_info", &CustomModInstallResult::mod_info),
      rec::required("dependencies_installed", &CustomModInstallResult::dependencies_installed),
      rec::optional("error", &CustomModInstallResult::error),
  });
  return r;
}

Json to_json(const CustomModInstallResult& r) { return rec::write(r); }

namespace {

namespace stdfs = std::filesystem;

// One command's state. `known` is the records read at the start plus those this call made, so
// that later checks see them; `added` is what this call made, in order.
struct Installation {
  const net::HttpClient& client;
  std::string profile_id;
  std::string minecraft_version;
  std::string loader;
  stdfs::path mods_dir;
  std::vector<CustomModInfo> known;
  std::vector<CustomModInfo> added;
};

// A slug is compared with slugs, a project id with project ids.
bool same_mod(const CustomModInfo& m, std::string_view slug, const std::optional<std::string>& project_id) {
  return m.slug == slug || (project_id && m.modrinth_id && *m.modrinth_id == *project_id);
}

// Recorded and its file in place: a record whose file is gone counts for nothing, so the mod
// is installed again and its record replaced.
bool recorded(const std::vector<CustomModInfo>& list, const stdfs::path& mods_dir, std::string_view slug,
              const std::optional<std::string>& project_id) {
  return std::any_of(list.begin(), list.end(), [&](const CustomModInfo& m) {
    return same_mod(m, slug, project_id) && mod_file_present(mods_dir, m);
  });
}

std::optional<uint64_t> size_on_disk(const stdfs::path& p) {
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

// The mod's new record, or none when it is recorded already.
Result<std::optional<CustomModInfo>> install_mod_version(Installation& in, const std::optional<std::string>& icon_url,
                                                         const std::string& slug,
                                                         const std::optional<std::string>& project_id) {
  auto already = [&]() -> Result<std::optional<CustomModInfo>> {
    log::info(kLogTarget, "Mod {} already tracked in profile", slug);
    return std::optional<CustomModInfo>{};
  };
  if (recorded(in.known, in.mods_dir, slug, project_id)) return already();

  CV_ASSIGN(auto found, fetch_compatible_mod_version(in.client, slug, in.minecraft_version, in.loader));
  if (!found) return fail("No compatible version found for {}", slug);
  const ModrinthVersion& version = *found;
  if (recorded(in.known, in.mods_dir, slug, version.project_id)) return already();

  const ModrinthFile* file = primary_file(version);
  if (!file) return fail("No files found for mod version");
  auto target = child_path(in.mods_dir, file->filename);
  if (!target) return fail("Refused mod file name {}: {}", fs::debug_quoted_text(file->filename), target.error());

  const bool in_place = mod_file_intact(*target, strongest_digest(file->hashes));
  if (in_place) {
    log::info(kLogTarget, "Mod file {} already exists", file->filename);
  } else {
    CV_TRY(download_mod_file(file->url, file->hashes, *target, file->size));
  }

  CustomModInfo info;
  info.slug = slug;
  info.name = version.name;
  info.filename = file->filename;
  info.version = version.version_number;
  info.modrinth_id = version.project_id;
  info.icon_url = icon_url;
  info.file_size = size_on_disk(*target);
  info.is_manual = false;
  info.installed_at = installed_at_now();
  if (!in_place)
    log::info(kLogTarget, "Installed mod {} ({}) for profile {}", slug, version.version_number, in.profile_id);
  in.known.push_back(info);
  in.added.push_back(info);
  return std::optional<CustomModInfo>(std::move(info));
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
Result<std::vector<std::string>> install_required_dependencies(Installation& in, const std::string& chosen,
                                                               const std::optional<std::string>& chosen_id) {
  std::vector<std::string> stack{chosen};
  std::set<std::string> visited;
  std::map<std::string, ProjectSummary> resolved;  // "project:{id}" / "version:{id}"
  std::vector<std::string> names;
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

      const bool is_chosen = summary->slug == chosen || summary->id == chosen || (chosen_id && summary->id == *chosen_id);
      if (!is_chosen && !recorded(in.known, in.mods_dir, summary->slug, summary->id) && !is_mod_installed(in.mods_dir, summary->slug)) {
        emit_mod_install_progress(fmt::format("Installing dependency: {}...", summary->slug), 10, summary->slug);
        auto made = install_mod_version(in, summary->icon_url, summary->slug, summary->id);
        if (!made) log::warn(kLogTarget, "Failed to install dependency {}: {}", summary->slug, made.error());
        else if (*made) names.push_back((*made)->name);
      }
      stack.push_back(summary->slug);
    }
  }
  return names;
}

net::HttpClientConfig install_client_config() {
  net::HttpClientConfig c;
  c.timeout = std::chrono::seconds(30);
  c.http1_only = true;
  return c;
}

}  // namespace

Result<CustomModInstallResult> install_custom_mod(const std::string& profile_id, const std::string& slug,
                                                  const std::string& minecraft_version, bool install_dependencies,
                                                  const std::optional<std::string>& mod_loader) {
  CV_ASSIGN(auto client, net::build_http_client(install_client_config()));
  CV_ASSIGN(stdfs::path mods_dir, profile_mods_dir(profile_id));
  if (auto st = fs::create_dirs(mods_dir); !st) return fail("Failed to create mods directory: {}", st.error());

  Installation in{*client, profile_id, minecraft_version, mod_loader.value_or("fabric"), mods_dir,
                  get_profile_custom_mods(profile_id), {}};
  std::vector<CustomModInfo> stale;
  for (const auto& m : in.known)
    if (!mod_file_present(mods_dir, m)) stale.push_back(m);
  auto stale_at_start = [&](const CustomModInfo& m) {
    return std::any_of(stale.begin(), stale.end(), [&](const CustomModInfo& s) { return to_json(s) == to_json(m); });
  };
  emit_mod_install_progress(fmt::format("Fetching {}...", slug), 0, slug);

  // The project and the mod's version list go out together; the walk and the installation
  // then find the list cached.
  std::optional<Result<ProjectSummary>> project;
  const bool tracked = recorded(in.known, mods_dir, slug, std::nullopt);
  run_together(tracked ? 1 : 2, [&](size_t i) {
    if (i == 0) project = fetch_modrinth_project(*client, slug);
    else (void)fetch_compatible_mod_version(*client, slug, minecraft_version, in.loader);
  });
  std::optional<std::string> icon_url;
  std::optional<std::string> project_id;
  if (*project) {
    icon_url = (*project)->icon_url;
    project_id = (*project)->id;
  }

  CustomModInstallResult result;
  if (install_dependencies) {
    auto names = install_required_dependencies(in, slug, project_id);
    if (names) result.dependencies_installed = std::move(names).value();
    else log::warn(kLogTarget, "Failed to install required dependencies for {}: {}", slug, names.error());
  }

  emit_mod_install_progress(fmt::format("Installing {}...", slug), 50, slug);
  auto made = install_mod_version(in, icon_url, slug, project_id);

  // Every record this call made goes into the file, merged into what is there now: another
  // installation may have recorded mods (or this same mod) since this one started. A record
  // of the same mod that was stale when this call began, or whose file is gone, gives way.
  bool chosen_recorded_now = false;
  Status saved = update_profile_mods(profile_id, [&](std::vector<CustomModInfo>& list) {
    bool changed = false;
    for (size_t i = 0; i < in.added.size(); ++i) {
      const CustomModInfo& r = in.added[i];
      changed |= std::erase_if(list, [&](const CustomModInfo& m) {
                   return same_mod(m, r.slug, r.modrinth_id) && (!mod_file_present(mods_dir, m) || stale_at_start(m));
                 }) > 0;
      if (recorded(list, mods_dir, r.slug, r.modrinth_id)) continue;
      list.push_back(r);
      changed = true;
      if (made && *made && i + 1 == in.added.size()) chosen_recorded_now = true;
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
