/*
 * Carries calls from a page into the program and events back out. A message goes through
 * read_envelope() to invoke(), which asks check_call() about the caller and then runs a plugin
 * command here or dispatches to the command table; answers return through a respond callback as an
 * ok or error object. For events, attach_page() registers pages and the callbacks set by
 * install_event_delivery() pick those that listen. set_process_args() has to run before a restart
 * or an update needs the program's path and arguments.
 */
#include "shell/bridge.h"

#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "core/ascii.h"
#include "core/events.h"
#include "core/json.h"
#include "core/json_repair.h"
#include "core/log.h"
#include "lib/dispatcher.h"
#include "platform/platform.h"
#include "shell/updater/plugin.h"

namespace corvalith::shell {
namespace {

constexpr std::string_view kTarget = "corvalith_lib::shell";

std::mutex g_pages_mutex;
// Weak, so the list does not keep a closed page alive; detach_page() also drops entries whose page
// is already gone.
std::vector<std::weak_ptr<Page>> g_pages;  // guarded by g_pages_mutex

std::mutex g_args_mutex;
std::vector<std::string> g_args;  // guarded by g_args_mutex
std::string g_program;            // guarded by g_args_mutex; the program file at start

// The program file and its arguments, for the updater's installation.
Result<updater::InstallPlace> install_place() {
  std::lock_guard lock(g_args_mutex);
  if (g_program.empty()) return fail("The program file is not known");
  updater::InstallPlace p;
  p.program = g_program;
  // Leaves out argv[0], the name the program was started by: {"corvalith", "--x"} gives {"--x"}.
  if (!g_args.empty()) p.args.assign(g_args.begin() + 1, g_args.end());
  return p;
}

const Config& config() {
  static const Config c = builtin_config();
  return c;
}

// A missing key, a value of another type and a non-object all give an empty string, so callers
// cannot tell these from an empty text.
std::string text_of(const Value& v, const char* key) {
  if (!v.is_object()) return {};
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Result<FileDialogRequest> read_dialog_options(const Value& args) {
  // The options may come wrapped ({options: {...}}) or flat.
  const Value* o = &args;
  if (args.is_object() && args.contains("options") && args["options"].is_object()) o = &args["options"];
  // Options of the wrong type are ignored and keep their defaults; only a filter that is not an
  // object fails the call.
  FileDialogRequest r;
  if (!o->is_object()) return r;
  r.title = text_of(*o, "title");
  r.default_path = text_of(*o, "defaultPath");
  if (auto it = o->find("directory"); it != o->end() && it->is_boolean()) r.directory = *it;
  if (auto it = o->find("multiple"); it != o->end() && it->is_boolean()) r.multiple = *it;
  if (auto it = o->find("filters"); it != o->end() && it->is_array()) {
    for (const auto& f : *it) {
      if (!f.is_object()) return fail("invalid dialog filter");
      FileFilter ff;
      ff.name = text_of(f, "name");
      if (auto e = f.find("extensions"); e != f.end() && e->is_array())
        for (const auto& x : *e)
          if (x.is_string()) ff.extensions.push_back(x.get<std::string>());
      r.filters.push_back(std::move(ff));
    }
  }
  return r;
}

// Unwraps three layers: an error, no paths (answered as null), and paths, given as an array or as
// the first one alone. The replace handler keeps dump() from throwing on a path that is not valid
// UTF-8.
std::string dialog_answer(const FileDialogResult& r, bool multiple) {
  if (!r) return error_answer(r.error());
  if (!r->has_value() || (*r)->empty()) return ok_answer("null");
  const auto& paths = **r;
  if (multiple) return ok_answer(Value(paths).dump(-1, ' ', false, Value::error_handler_t::replace));
  return ok_answer(Value(paths.front()).dump(-1, ' ', false, Value::error_handler_t::replace));
}

// The log plugin's levels: 1 trace ... 5 error; the facade counts the other way round.
void plugin_log(const Value& args) {
  int level = 3;
  if (args.is_object() && args.contains("level") && args["level"].is_number_integer()) level = args["level"].get<int>();
  // Clamped so that 6 - level stays within 1 to 5: trace turns from 1 into 5, error from 5 into 1,
  // and the default 3 stays 3.
  level = std::clamp(level, 1, 5);
  std::string target = "webview";
  if (auto loc = text_of(args, "location"); !loc.empty()) target += ":" + loc;
  log::write(static_cast<log::Level>(6 - level), target, text_of(args, "message"));
}

void run_plugin(const std::string& cmd, const Value& args, Page& page, const ShellHooks& hooks,
                const Respond& respond) {
  // Seven characters of prefix, then group, bar and name: "plugin:event|listen" gives "event" and
  // "listen". A known group with an unknown name drops through the chain to the not-found answer
  // at the end.
  const auto bar = cmd.find('|');
  const std::string group = cmd.substr(7, bar - 7);
  const std::string name = cmd.substr(bar + 1);
  const Config& c = config();
  auto text = [](const std::string& s) { return ok_answer(Value(s).dump()); };

  if (group == "app") {
    if (name == "version") return respond(text(c.version));
    if (name == "name") return respond(text(c.product_name));
    if (name == "identifier") return respond(text(c.identifier));
    if (name == "bundle_type") return respond(text(c.bundle_type));
    if (name == "shell_version") return respond(text(CORVALITH_VERSION));
  } else if (group == "event") {
    const std::string event = text_of(args, "event");
    if (name == "listen" || name == "unlisten") {
      if (event.empty()) return respond(error_answer("missing event name"));
      if (name == "unlisten") {
        page.listeners.remove(event);
        return respond(ok_answer("null"));
      }
      page.listeners.add(event);
      // What came before any page listened comes with the answer: the page's stream of
      // events may not be open yet. Taken after the page was added, so nothing falls between.
      std::vector<std::string> kept = page.caller.local_origin ? events::take_kept(event) : std::vector<std::string>{};
      if (kept.empty()) return respond(ok_answer("null"));
      std::string list;
      // The payloads are JSON text already and are joined unquoted: 1 and {"a":2} give
      // {"kept":[1,{"a":2}]}.
      for (const auto& payload : kept) list += (list.empty() ? "" : ",") + payload;
      return respond(ok_answer("{\"kept\":[" + list + "]}"));
    }
    if (name == "emit") {
      if (event.empty()) return respond(error_answer("missing event name"));
      Json payload = args.contains("payload") ? Json(args["payload"]) : Json();
      events::emit(event, payload);
      return respond(ok_answer("null"));
    }
  } else if (group == "log") {
    if (name == "log") {
      plugin_log(args);
      return respond(ok_answer("null"));
    }
  } else if (group == "dialog") {
    if (name == "open") {
      auto request = read_dialog_options(args);
      if (!request) return respond(error_answer(request.error()));
      if (!hooks.file_dialog) return respond(error_answer("No file dialog is available without a window"));
      // Copied out first because the request is moved in the next statement, while the answer's
      // form is needed only when the dialog reports back.
      const bool multiple = request->multiple;
      hooks.file_dialog(std::move(*request),
                        [respond, multiple](FileDialogResult r) { respond(dialog_answer(r, multiple)); });
      return;
    }
  } else if (group == "process") {
    if (name == "restart") {
      // The hook gets its turn before the process is replaced; restart_process() does not return,
      // so this command sends no answer.
      if (hooks.restart) hooks.restart();
      restart_process();
    }
  } else if (group == "shell") {
    if (name == "open") {
      auto st = open_external(text_of(args, "path"));
      return respond(st ? ok_answer("null") : error_answer(st.error()));
    }
  } else if (group == "updater") {
    auto done = [respond](Result<std::string> r) { respond(r ? ok_answer(*r) : error_answer(r.error())); };
    if (updater::run_command(name, args, c, install_place, done)) return;
  } else if (group != "image" && group != "menu" && group != "path" && group != "resources" && group != "tray" &&
             group != "webview" && group != "window") {
    // The groups listed above have no commands here but count as known, so they get the not-found
    // text for the command instead of the one for the plugin.
    return respond(error_answer(plugin_not_found_text(group)));
  }
  respond(error_answer(lib::not_found_text(cmd)));
}

}  // namespace

void Listeners::add(const std::string& name) {
  std::lock_guard lock(mutex_);
  names_.insert(name);
}
void Listeners::remove(const std::string& name) {
  std::lock_guard lock(mutex_);
  names_.erase(name);
}
bool Listeners::wants(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return names_.count(name) > 0;
}

// Splices the value in unchanged, so it must already be valid JSON. error_answer() takes plain
// text instead and quotes it itself, replacing invalid UTF-8.
std::string ok_answer(const std::string& value_json) { return "{\"ok\":true,\"value\":" + value_json + "}"; }
std::string error_answer(const std::string& message) {
  return "{\"ok\":false,\"error\":" + Value(message).dump(-1, ' ', false, Value::error_handler_t::replace) + "}";
}

// Splits a page's message into the command and the text of its arguments. A message that does not
// parse gets one more try with its strings repaired; with nothing to repair, or no string "cmd" in
// the result, it is refused. Absent or null args leave args_json empty, which invoke() reads as
// "{}".
Result<Envelope> read_envelope(std::string_view message) {
  // The envelope is one level above its arguments, which get the usual limit.
  CV_TRY(check_json_depth(message, kMaxJsonDepth + 1));
  const auto not_a_call = [] { return fail("expected {cmd, args}"); };
  Value msg = Value::parse(message, nullptr, false);
  std::vector<std::string> broken;
  json_repair::Repaired repaired;
  std::string_view text = message;
  if (msg.is_discarded()) {
    repaired = json_repair::repair_strings(message);
    if (repaired.places.empty()) return not_a_call();
    msg = Value::parse(repaired.text, nullptr, false);
    broken = json_repair::keys_at(repaired, {"args"});
    // The arguments must be cut from the text that parsed. `repaired` is declared outside this
    // block because the view points into it.
    text = repaired.text;
  }
  if (!msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string()) return not_a_call();
  Envelope e;
  e.cmd = msg["cmd"].get<std::string>();
  // As written, not as the parsed value holds it: an argument's reader judges a repeated key.
  if (msg.contains("args") && !msg["args"].is_null())
    if (auto args = member_text(text, "args")) e.args_json = std::string(*args);
  e.broken_args = std::move(broken);
  return e;
}

// The refusal comes first, so the arguments of a call that is not allowed are never looked at.
// Plugin commands then run on parsed arguments, while the others are dispatched with the argument
// text as written.
void invoke(const std::string& cmd, const std::string& args_json, Page& page, const ShellHooks& hooks, Respond respond,
            std::vector<std::string> broken_args) {
  const Decision d = check_call(cmd, page.caller);
  if (d.route == Route::Refused) return respond(error_answer(d.text));
  // Before anything reads them: the plugins' parser and the writers recurse per level.
  if (auto depth = check_json_depth(args_json); !depth)
    return respond(error_answer(fmt::format("invalid JSON arguments: {}", depth.error())));
  if (d.route == Route::Plugin) {
    Value args = Value::parse(args_json.empty() ? "{}" : args_json, nullptr, false);
    if (args.is_discarded()) return respond(error_answer("invalid JSON arguments"));
    // A plugin that throws still answers, and only once.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    Respond once = [respond, answered](std::string a) {
      if (!answered->exchange(true)) respond(std::move(a));
    };
    try {
      run_plugin(cmd, args, page, hooks, once);
    } catch (const std::exception& e) {
      once(error_answer(fmt::format("Command {} failed: {}", cmd, e.what())));
    }
    return;
  }
  lib::Call call;
  call.name = cmd;
  call.payload = args_json.empty() ? std::string("{}") : args_json;
  call.context.window_label = page.caller.window_label;
  call.context.origin = page.caller.origin;
  call.broken_text_keys = std::move(broken_args);
  // Holds a copy of `respond`, so the original can still answer below when dispatch() returns
  // false.
  call.respond = [respond](bool ok, std::string json) {
    // In place: an answer may hold a whole file's bytes.
    json.insert(0, ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"error\":");
    json.push_back('}');
    respond(std::move(json));
  };
  if (!hooks.commands || !lib::dispatch(std::move(call), *hooks.commands))
    respond(error_answer(lib::not_found_text(cmd)));
}

void attach_page(const std::shared_ptr<Page>& page) {
  std::lock_guard lock(g_pages_mutex);
  g_pages.push_back(page);
}

void detach_page(const std::shared_ptr<Page>& page) {
  std::lock_guard lock(g_pages_mutex);
  std::erase_if(g_pages, [&](const std::weak_ptr<Page>& w) {
    auto p = w.lock();
    return !p || p == page;
  });
}

void install_event_delivery() {
  events::set_listening([](std::string_view name) {
    std::lock_guard lock(g_pages_mutex);
    return std::any_of(g_pages.begin(), g_pages.end(), [name = std::string(name)](const std::weak_ptr<Page>& w) {
      auto p = w.lock();
      return p && p->caller.local_origin && p->listeners.wants(name);
    });
  });
  events::set_delivery([](const std::string& name, const std::string& payload) {
    // Strong references are collected under the lock and used after its release: a delivery that
    // attached or detached a page would otherwise lock the same mutex twice. They keep the pages
    // alive meanwhile, so a page detached at this moment can still get the event.
    std::vector<std::shared_ptr<Page>> pages;
    {
      std::lock_guard lock(g_pages_mutex);
      for (const auto& w : g_pages)
        if (auto p = w.lock()) pages.push_back(std::move(p));
    }
    // Only the interface's own pages get events; never log here (log lines are events).
    for (const auto& p : pages)
      if (p->caller.local_origin && p->listeners.wants(name) && p->deliver) p->deliver(name, payload);
  });
}

Status open_external(const std::string& url) {
  std::string scheme;
  if (auto colon = url.find(':'); colon != std::string::npos) scheme = url.substr(0, colon);
  scheme = ascii::to_lower(scheme);
  const bool web = (scheme == "http" || scheme == "https") && url.find("://") == scheme.size();
  if (!web && scheme != "mailto") return fail("Only http, https and mailto addresses can be opened");
  return platform::open_url(url);
}

void set_process_args(int argc, char** argv) {
  // When the path cannot be found, g_program stays empty: install_place() then fails, and
  // restart_process() falls back to /proc/self/exe.
  auto exe = platform::executable_path();
  std::lock_guard lock(g_args_mutex);
  g_args.assign(argv, argv + argc);
  g_program = exe ? exe->string() : std::string();
}

void restart_process() {
  log::info(kTarget, "Restarting the program");
  std::vector<std::string> args;
  std::string program;
  {
    std::lock_guard lock(g_args_mutex);
    args = g_args;
    program = g_program;
  }
  if (args.empty()) args.push_back("corvalith");
  // The path, not /proc/self/exe: after an update that link names the replaced old file.
  if (program.empty()) program = "/proc/self/exe";
  std::vector<char*> argv;
  // These pointers go into the strings of `args`, which must not change or move before execv() has
  // read them; the list has to end with a null.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  // Reached only when execv() failed, as on success it does not return. _Exit() ends the process
  // without running destructors or exit handlers.
  std::fprintf(stderr, "restart failed: %s\n", std::strerror(errno));
  std::_Exit(101);
}

}  // namespace corvalith::shell
