/*
 * Wires two optional probes to a web view's first finished load. probe_when_loaded connects the
 * handler, which disconnects itself and lets start_probes read the environment. One path runs the
 * fixed page script, logs its answer and then may take a snapshot; the other watches standard
 * input and runs each accepted line as a function body. WebKit's calls are asynchronous, so each
 * passes a heap object as user data, and its completion handler takes that object into a
 * unique_ptr, which frees it on success and failure alike.
 */
#include "shell/probe.h"

#include <cairo.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <memory>
#include <string>

#include "core/log.h"

namespace corvalith::shell {
namespace {

constexpr std::string_view kTarget = "corvalith_lib::shell";

// Last step of the round trip: owns the path that round_trip_done released to it.
void snapshot_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::string> path(static_cast<std::string*>(data));
  GError* err = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &err);
  if (surface) {
    cairo_surface_write_to_png(surface, path->c_str());
    cairo_surface_destroy(surface);
    log::info(kTarget, "[probe] snapshot written to {}", *path);
  } else {
    log::warn(kTarget, "[probe] snapshot failed: {}", err ? err->message : "unknown");
  }
  if (err) g_error_free(err);
}

// Logs what kRoundTrip returned, then chains to the snapshot. `data` is the path string allocated
// in start_probes, empty when no picture is wanted.
void round_trip_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<std::string> path(static_cast<std::string*>(data));
  GError* err = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &err);
  if (value) {
    char* text = jsc_value_to_string(value);
    log::info(kTarget, "[probe] page call answered {}", text ? text : "");
    g_free(text);
    g_object_unref(value);
  } else {
    log::warn(kTarget, "[probe] page call failed: {}", err ? err->message : "unknown");
  }
  if (err) g_error_free(err);
  // Taken after a failed page call too, so the picture can show the state the page was stuck in.
  // release() passes the string on to snapshot_done; with an empty path the unique_ptr frees it
  // here.
  if (!path->empty())
    webkit_web_view_get_snapshot(WEBKIT_WEB_VIEW(source), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                                 nullptr, snapshot_done, path.release());
}

// A call, then an event back through the log channel: both directions of the bridge. It waits
// for states, not for time: the interface up (its splash gone) and the echo arrived, however
// long a loaded machine takes. The interface sets its own event entry at any moment of its
// start, so the echo's watcher wraps whatever entry is set, before and after.
constexpr const char* kRoundTrip = R"JS(
  const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
  while (document.getElementById('splash') || !document.getElementById('root')?.firstElementChild) await frame();
  await frame();
  const h = window.webkit.messageHandlers.corvalith;
  const call = async (cmd, args) => JSON.parse(await h.postMessage(JSON.stringify({cmd, args})));
  const answer = await call('plugin:app|version', {});
  let inner = window.__CORVALITH_EVENT__;
  let echo;
  const echoed = new Promise((resolve) => { echo = resolve; });
  const watcher = (name, payload) => {
    if (name === 'log://log' && String(payload.message).includes('probe-echo')) echo(payload);
    if (inner) inner(name, payload);
  };
  Object.defineProperty(window, '__CORVALITH_EVENT__', {
    configurable: true, get: () => watcher, set: (f) => { inner = f; } });
  await call('plugin:event|listen', {event: 'log://log'});
  await call('plugin:log|log', {level: 3, message: 'probe-echo'});
  const event = await echoed;
  delete window.__CORVALITH_EVENT__;
  window.__CORVALITH_EVENT__ = inner;
  await frame();
  return JSON.stringify({answer, event, title: document.title, href: location.href,
                         platform: window.__CORVALITH__ && window.__CORVALITH__.platform});
)JS";

// Travels with one script call, so that its answer carries the request's id even when several
// calls are pending and finish in another order.
struct ScriptCall {
  long long id;
};

// Turns one result into the logged answer. A body `return 1 + 1` sent with id 7 gives
// {"id":7,"ok":true,"value":"2"}: values arrive as JavaScript's string form, so a body that
// returns an object should stringify it itself.
void script_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ScriptCall> call(static_cast<ScriptCall*>(data));
  GError* err = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &err);
  nlohmann::json answer = {{"id", call->id}, {"ok", value != nullptr}};
  if (value) {
    // Kept as JSON null, so that a body without a return value differs from one that returns the
    // text "null".
    if (jsc_value_is_undefined(value) || jsc_value_is_null(value)) {
      answer["value"] = nullptr;
    } else {
      char* text = jsc_value_to_string(value);
      answer["value"] = text ? text : "";
      g_free(text);
    }
    g_object_unref(value);
  } else {
    answer["error"] = err ? err->message : "unknown";
  }
  if (err) g_error_free(err);
  log::info(kTarget, "[probe] answer {}", answer.dump());
}

// Reads one line per wake-up and starts its script without waiting for the result.
gboolean on_script_line(GIOChannel* channel, GIOCondition, gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
  gchar* line = nullptr;
  gsize length = 0;
  const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_NORMAL && line) {
    // With exceptions off, malformed text parses to a discarded value, which is_object() turns
    // down below. The line still has its terminator, which JSON takes as whitespace.
    const auto request = nlohmann::json::parse(std::string(line, length), nullptr, false);
    // The default of -1 makes a missing id fail the same test as a negative one; 0 is accepted.
    if (request.is_object() && request.value("id", -1LL) >= 0 && request.contains("body") &&
        request["body"].is_string()) {
      const std::string body = request["body"];
      webkit_web_view_call_async_javascript_function(view, body.c_str(), static_cast<gssize>(body.size()), nullptr,
                                                     nullptr, nullptr, nullptr, script_done,
                                                     new ScriptCall{request["id"].get<long long>()});
    } else {
      log::warn(kTarget, "[probe] not a script line: {}", std::string(line, length));
    }
  }
  g_free(line);
  // A rejected line keeps the watch alive; only the end of input or a read error removes it.
  return status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

// The two variables are independent: both probes may run side by side on the same view.
void start_probes(WebKitWebView* view) {
  if (const char* probe = std::getenv("CORVALITH_SHELL_PROBE")) {
    const std::string path = std::string(probe) == "1" ? "" : probe;
    webkit_web_view_call_async_javascript_function(view, kRoundTrip, -1, nullptr, nullptr, nullptr, nullptr,
                                                   round_trip_done, new std::string(path));
  }
  const char* scripts = std::getenv("CORVALITH_SHELL_PROBE_SCRIPTS");
  if (scripts && std::string(scripts) == "1") {
    GIOChannel* channel = g_io_channel_unix_new(0);
    // No encoding: bytes pass through unconverted, and the JSON parser judges them.
    g_io_channel_set_encoding(channel, nullptr, nullptr);
    // G_IO_HUP wakes the handler when the writer closes its end, so that it reads the end of input
    // and removes itself. The watch holds its own reference to the channel, hence the unref that
    // follows.
    g_io_add_watch(channel, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_script_line, view);
    g_io_channel_unref(channel);
  }
}

// The signal also fires for the earlier stages of a load, which are passed over.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  // Once per view: later loads (a reload) start nothing more.
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_load_changed), nullptr);
  start_probes(view);
}

}  // namespace

// Connect before the load finishes: the probes start from this signal alone.
void probe_when_loaded(WebKitWebView* view) {
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

}  // namespace corvalith::shell
