// The built-in configuration: identity, the main window, the content security policy and
// the updater's settings. Constant values only; built once and never changed.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace corvalith::shell {

struct WindowConfig {
  std::string label;
  std::string title;
  int width = 0, height = 0;          // inner size, logical pixels
  int min_width = 0, min_height = 0;  // no maximum
  bool center = true;
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
  // Painted before the page draws.
  double background_rgba[4] = {0, 0, 0, 1};
  bool zoom_hotkeys = false;
  bool incognito = false;
};

// Directive name and its ordered sources.
using CspDirectives = std::vector<std::pair<std::string, std::vector<std::string>>>;

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of a minisign public key file
};

struct Config {
  std::string identifier;
  std::string product_name;
  std::string version;
  std::string description;
  std::string bundle_type;
  WindowConfig main_window;
  std::string csp;  // "directive src src; directive src ..."
  UpdaterConfig updater;
};

// The interface's fixed origin; local storage belongs to it, so it never changes.
inline constexpr const char* kScheme = "corvalith";
inline constexpr const char* kOrigin = "corvalith://localhost";

Config builtin_config();
// A release build (the CMake setting CORVALITH_RELEASE, on unless the build type is Debug):
// its policy leaves out the local development service that only a development interface calls.
bool release_build();

// Splits a policy text into its directives; empty pieces are skipped.
CspDirectives parse_csp(const std::string& text);
// Directives joined by "; ", each followed by its sources joined by blanks.
std::string write_csp(const CspDirectives& d);

}  // namespace corvalith::shell
