/*
 * Decides whether a named call from a given window and origin goes to a plugin, goes to the
 * shell's own commands, or is refused. The grants are a fixed list by group, flattened into full
 * command names and then indexed by a map; each form is built on first use and kept unchanged. A
 * plugin command absent from the list is refused, so a new one needs an entry here.
 */
#include "shell/permissions.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "shell/config.h"

namespace corvalith::shell {
namespace {

struct GroupGrants {
  // Views into string literals, which live as long as the program.
  std::string_view group;
  std::vector<std::string_view> commands;
};

// The union of the granted permission sets, by group.
const std::vector<GroupGrants>& granted() {
  static const std::vector<GroupGrants> g = {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version", "shell_version"}},
      {"dialog", {"open"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"log", {"log"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"process", {"restart"}},
      {"resources", {"close"}},
      {"shell", {"open"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"available_monitors",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "theme",
        "title"}},
  };
  return g;
}

using Table = std::vector<std::pair<std::string, std::vector<Grant>>>;

// The transparent comparator lets check_call look up a string_view without building a string. If a
// name were listed twice, emplace would keep the first entry's grants.
const std::map<std::string, std::vector<Grant>, std::less<>>& table_map() {
  static const auto m = [] {
    std::map<std::string, std::vector<Grant>, std::less<>> out;
    for (const auto& [name, grants] : permission_table()) out.emplace(name, grants);
    return out;
  }();
  return m;
}

}  // namespace

// Both parts are needed: "plugin:dialog" without a bar is not a plugin command, so check_call
// judges it as one of the shell's own.
bool is_plugin_command(std::string_view name) {
  return name.starts_with("plugin:") && name.find('|') != std::string_view::npos;
}

const Table& permission_table() {
  static const Table t = [] {
    Table out;
    // Group "dialog" with command "open" becomes "plugin:dialog|open", granted to the window
    // "main" for local origins only. "plugin:dialog|confirm" gets no entry and is refused.
    for (const auto& g : granted())
      for (auto cmd : g.commands)
        out.emplace_back(fmt::format("plugin:{}|{}", g.group, cmd), std::vector<Grant>{Grant{"main", true}});
    return out;
  }();
  return t;
}

std::string not_allowed_text(std::string_view name) { return fmt::format("Command {} not allowed by ACL", name); }
std::string plugin_not_found_text(std::string_view group) { return fmt::format("plugin {} not found", group); }

Decision check_call(std::string_view name, const Caller& caller) {
  if (is_plugin_command(name)) {
    const auto& m = table_map();
    auto it = m.find(name);
    if (it == m.end()) return {Route::Refused, not_allowed_text(name)};
    // One grant must satisfy both conditions by itself; a window match from one and an origin
    // match from another do not add up.
    const bool match = std::any_of(it->second.begin(), it->second.end(), [&](const Grant& g) {
      return g.window == caller.window_label && (!g.local_only || caller.local_origin);
    });
    if (!match) return {Route::Refused, not_allowed_text(name)};
    return {Route::Plugin, {}};
  }
  // The shell's own commands have no table: a local origin is enough, whatever the window label,
  // and an unknown name is not detected here.
  if (!caller.local_origin) return {Route::Refused, not_allowed_text(name)};
  return {Route::Own, {}};
}

bool is_local_origin(std::string_view url, std::string_view extra_local_origin) {
  auto same_origin = [&](std::string_view origin) {
    // An empty origin must match nothing. Every URL starts with the empty string, so without this
    // test "/x" would pass, its first character being a slash.
    if (origin.empty() || !url.starts_with(origin)) return false;
    // "corvalith://localhost.evil" is not ours: the origin must end where the path begins.
    return url.size() == origin.size() || url[origin.size()] == '/' || url[origin.size()] == '?' ||
           url[origin.size()] == '#';
  };
  return same_origin(kOrigin) || same_origin(extra_local_origin);
}

}  // namespace corvalith::shell
