/*
 * Registers the Java commands with the command registry. A table gives each runtime its check,
 * path and setup command, and one loop binds all three with the runtime fixed inside the handlers.
 * The other commands search the machine for Javas, tell which Java a game version needs, and look
 * up or test the Java to launch with. Handlers only read arguments, call the Java functions and
 * turn results into JSON; a setup answers later, through its reply callback.
 */
#include <nlohmann/json.hpp>

#include "commands/java/detection.h"
#include "commands/java/runtimes.h"
#include "commands/java/setup.h"
#include "commands/settings/settings.h"
#include "core/record.h"
#include "lib/command.h"

namespace corvalith::commands::java {

namespace {

// When there is no text the command succeeds with a JSON null instead of failing, so callers must
// expect both.
Json text_or_null(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

struct RuntimeCommands {
  Runtime runtime;
  std::string_view check, path, setup;
};

constexpr RuntimeCommands kRuntimeCommands[] = {
    {Runtime::Java27, "check_bundled_java", "get_bundled_java_path", "setup_bundled_java"},
    {Runtime::Java8, "check_bundled_java_8", "get_bundled_java_8_path", "setup_bundled_java_8"},
    {Runtime::NeoForgeJdk, "check_bundled_neoforge_jdk", "get_bundled_neoforge_jdk_path", "setup_bundled_neoforge_jdk"},
    {Runtime::NeoForgeJdk21, "check_bundled_neoforge_jdk21", "get_bundled_neoforge_jdk21_path",
     "setup_bundled_neoforge_jdk21"},
};

}  // namespace

void bind(lib::Registry& r) {
  for (const auto& c : kRuntimeCommands) {
    // Copied into each handler by value, since handlers are called after this loop has ended.
    const Runtime rt = c.runtime;
    r.bind(c.check,
           [rt](const lib::Args&, const lib::CallContext&) -> Result<Json> { return to_json(check_bundled(rt)); });
    r.bind(c.path,
           [rt](const lib::Args&, const lib::CallContext&) -> Result<Json> { return text_or_null(bundled_path(rt)); });
    r.bind_async(c.setup, [rt](const lib::Args& a, const lib::CallContext&, lib::Reply reply) {
      // A missing forceRedownload counts as false. The reply is copied into the completion
      // callback because the result comes through that callback, not as this handler's return
      // value.
      setup_bundled_runtime_async(rt, a.opt_flag("forceRedownload").value_or(false), command_setup_options(),
                                  [reply](Result<std::string> path) {
                                    // The early return keeps it to one reply per set-up: the
                                    // error, or else the path.
                                    if (!path) return reply(std::move(path).take_error());
                                    reply(Json(*path));
                                  });
    });
  }

  // Each detection starts a Java per candidate: never on the window's thread.
  r.bind_blocking("detect_java_installations", [](const lib::Args&, const lib::CallContext&) -> Result<Json> {
    return rec::write(find_java_installations());
  });
  r.bind_blocking("detect_java", [](const lib::Args&, const lib::CallContext&) -> Result<Json> {
    // The paths keep the order of the search, highest major version first, and the one found
    // through PATH appears as "java".
    std::vector<std::string> paths;
    for (const auto& j : find_java_installations()) paths.push_back(j.path);
    return rec::write(paths);
  });
  r.bind_blocking("check_system_java", [](const lib::Args&, const lib::CallContext&) -> Result<Json> {
    // Runs the full search, folders included, so a Java that is not on PATH also makes this true.
    return Json(!find_java_installations().empty());
  });
  r.bind("get_required_java_version", [](const lib::Args& a, const lib::CallContext&) -> Result<Json> {
    return Json(get_required_java_version(a.text("minecraftVersion")));
  });

  r.bind("get_java_path", [](const lib::Args&, const lib::CallContext&) -> Result<Json> {
    CV_ASSIGN(std::string path, resolve_java_path());
    return Json(path);
  });
  r.bind("test_java_launch", [](const lib::Args&, const lib::CallContext&) -> Result<Json> {
    // Read at each call, not when the command is bound.
    const bool disable = settings::load_settings().disable_create_no_window;
    CV_ASSIGN(JavaTestResult result, java_launch_test(disable));
    return to_json(result);
  });
}

}  // namespace corvalith::commands::java
