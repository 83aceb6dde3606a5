// The self-update plugin's commands on the bridge: plugin:updater|check and
// plugin:updater|download_and_install. Offers are kept by handle (`rid`) for the process's
// life; download events go out as the event "channel://<onEvent>".
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "shell/config.h"

namespace corvalith::shell::updater {

// Where an installation goes: the running program file and its arguments.
struct InstallPlace {
  std::filesystem::path program;
  std::vector<std::string> args;
};

// The answer's value as JSON text, or the error text. May run on another thread, later.
using Done = std::function<void(Result<std::string>)>;

// Runs `name` ("check", "download_and_install") as a task of the shell; false when the
// plugin does not know the name. `place` is asked for when an installation starts.
bool run_command(const std::string& name, const Value& args, const Config& config,
                 std::function<Result<InstallPlace>()> place, Done done);

// The event name that carries one channel's messages.
std::string channel_event(uint64_t id);

}  // namespace corvalith::shell::updater
