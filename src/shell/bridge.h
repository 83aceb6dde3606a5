// The command bridge shared by the window and the loopback transport: the permission
// check, the shell's plugin commands, the dispatcher, and the events a page listens to.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/result.h"
#include "shell/config.h"
#include "shell/permissions.h"

namespace corvalith::lib {
class Registry;
}

namespace corvalith::shell {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct FileDialogRequest {
  std::string title;
  bool directory = false;
  bool multiple = false;
  std::vector<FileFilter> filters;
  std::string default_path;
};

// The chosen paths; nullopt when the dialog was cancelled.
using FileDialogResult = Result<std::optional<std::vector<std::string>>>;
using FileDialog = std::function<void(FileDialogRequest request, std::function<void(FileDialogResult)> done)>;

// The event names one page listens to (plugin:event|listen / unlisten). Thread-safe.
class Listeners {
 public:
  void add(const std::string& name);
  void remove(const std::string& name);
  bool wants(const std::string& name) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> names_;  // guarded by mutex_
};

// One connected page: who it is and how events reach it.
struct Page {
  Caller caller;
  Listeners listeners;
  // Hands an event to the page; called on any thread, only for names it listens to.
  std::function<void(const std::string& name, const std::string& payload_json)> deliver;
};

// What a call needs from the surrounding shell; members may be empty (no window).
struct ShellHooks {
  FileDialog file_dialog;  // called on the calling thread; `done` may run on any thread
  std::function<void()> restart;
  // The launcher's commands, not owned; it outlives every call. None: each of them answers
  // "Command {} not found".
  const lib::Registry* commands = nullptr;
};

// The answer object as JSON text: {"ok":true,"value":V} or {"ok":false,"error":E}.
using Respond = std::function<void(std::string answer)>;

std::string ok_answer(const std::string& value_json);
std::string error_answer(const std::string& message);

// A call as a page sends it, {cmd, args}, split from its JSON text. Strings holding invalid
// Unicode (a lone surrogate) are repaired and the arguments that held them are noted, so
// that the dispatcher refuses exactly those. Fails with "expected {cmd, args}" when the text
// is no such call, and with the reader's "recursion limit exceeded ..." when it nests deeper
// than the arguments may (checked before it is parsed).
struct Envelope {
  std::string cmd;
  std::string args_json = "{}";
  std::vector<std::string> broken_args;
};
Result<Envelope> read_envelope(std::string_view message);

// Runs one call of `page`: permission check, then the plugin or the dispatcher. `respond`
// is called exactly once, possibly later and on another thread.
void invoke(const std::string& cmd, const std::string& args_json, Page& page, const ShellHooks& hooks, Respond respond,
            std::vector<std::string> broken_args = {});

// The event fan-out: every connected page gets the events it listens to.
void attach_page(const std::shared_ptr<Page>& page);
void detach_page(const std::shared_ptr<Page>& page);
// Installs the fan-out as the process's event delivery.
void install_event_delivery();

// Opening an address with the default handler: http, https and mailto only.
Status open_external(const std::string& url);

// The program's arguments, for plugin:process|restart.
void set_process_args(int argc, char** argv);
[[noreturn]] void restart_process();

}  // namespace corvalith::shell
