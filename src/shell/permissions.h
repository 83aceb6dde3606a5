// The interface permission table: which of the shell's own plugin commands a page may call,
// and what every other call gets back. Built once; read-only afterwards (thread-safe).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvalith::shell {

struct Grant {
  std::string window;  // exact label
  bool local_only = true;
};

// Who is calling: the window's label and whether the page is the interface's own.
struct Caller {
  std::string window_label;
  std::string origin;  // the page's origin, e.g. "corvalith://localhost"
  bool local_origin = false;
};

enum class Route {
  Plugin,   // a granted plugin command: hand it to its plugin
  Own,      // one of the launcher's commands: hand it to the dispatcher
  Refused,  // answer `text`
};

struct Decision {
  Route route;
  std::string text;  // the rejection, for Refused
};

// "plugin:" group "|" command.
bool is_plugin_command(std::string_view name);

// The resolved table: 96 commands, each granted to the window `main` for local pages.
const std::vector<std::pair<std::string, std::vector<Grant>>>& permission_table();

// The access check of one call, before anything runs. An own command is routed to the
// dispatcher for local pages (which answers "Command {} not found" for unknown names).
Decision check_call(std::string_view name, const Caller& caller);

std::string not_allowed_text(std::string_view name);        // "Command {} not allowed by ACL"
std::string plugin_not_found_text(std::string_view group);  // "plugin {} not found"

// Is `url` of the interface's origin (the embedded scheme, or the loopback transport's own
// origin when given)?
bool is_local_origin(std::string_view url, std::string_view extra_local_origin = {});

}  // namespace corvalith::shell
