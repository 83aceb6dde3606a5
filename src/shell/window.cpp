// The window `main`: the web view on the interface's own scheme, the bridge, the events and
// the set-up hook.
#include <gtk/gtk.h>
#include <pthread.h>
#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "core/fs.h"
#include "core/json.h"
#include "core/log.h"
#include "core/runtime.h"
#include "platform/platform.h"
#include "shell/asset_server.h"
#include "shell/bridge.h"
#include "shell/file_dialog.h"
#include "shell/page_scripts.h"
#include "shell/probe.h"
#include "shell/process_environment.h"
#include "shell/rendering.h"
#include "shell/shell.h"
#include "shell/tray.h"

namespace corvalith::shell {
namespace {

constexpr std::string_view kTarget = "corvalith_lib";
constexpr std::string_view kShellTarget = "corvalith_lib::shell";

std::atomic<int> g_exit_code{0};

constexpr guint kWebProcessMemoryLimitMib = 300;

struct MainWindow {
  const Context* context = nullptr;
  std::unique_ptr<AssetServer> assets;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::shared_ptr<Page> page;
  ShellHooks hooks;
  std::atomic<bool> alive{true};
};

MainWindow* g_main = nullptr;  // main thread only

// The application icon, decoded on a helper thread while GTK starts, and scaled there to the
// sizes window managers show: given the large image alone, the window would scale it and
// send it to the display whole when it is shown.
struct PreparedIcon {
  GList* sizes = nullptr;  // GdkPixbuf*, owned
  std::string error;       // the decoder's, when there is no image
};

PreparedIcon prepare_icon(std::string_view png) {
  constexpr int kLargest = 256;
  PreparedIcon out;
  GdkPixbuf* full = decode_png(png, out.error);
  if (!full) return out;
  const int side = std::max(gdk_pixbuf_get_width(full), gdk_pixbuf_get_height(full));
  for (int size : {16, 24, 32, 48, 64, 128, kLargest}) {
    if (size >= side) break;
    out.sizes = g_list_append(out.sizes, gdk_pixbuf_scale_simple(full, size, size, GDK_INTERP_BILINEAR));
  }
  if (side <= kLargest)
    out.sizes = g_list_append(out.sizes, full);
  else
    g_object_unref(full);
  return out;
}

// ---- the asset scheme ----

void finish_scheme_request(WebKitURISchemeRequest* request, const AssetResponse& r) {
  GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
  webkit_uri_scheme_response_set_status(response, r.status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [k, v] : r.headers) soup_message_headers_append(headers, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* w = static_cast<MainWindow*>(data);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_local_origin(uri)) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  // Everything after the origin: path, query and fragment, still percent-encoded.
  std::string target = uri.substr(std::strlen(kOrigin));
  g_object_ref(request);
  // Large pictures take a while to decompress; the loop keeps running meanwhile.
  runtime::spawn_blocking([w, request, target = std::move(target)] {
    auto response = std::make_shared<AssetResponse>(w->assets->answer(target));
    on_main_thread([request, response] {
      finish_scheme_request(request, *response);
      g_object_unref(request);
    });
  });
}

// ---- the bridge ----

struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* w = static_cast<MainWindow*>(data);
  auto* pending =
      new PendingReply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  auto respond = [pending](std::string answer) {
    on_main_thread([pending, answer = std::move(answer)] {
      JSCValue* v = jsc_value_new_string(pending->js, answer.c_str());
      webkit_script_message_reply_return_value(pending->reply, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(pending->reply);
      g_object_unref(pending->js);
      delete pending;
    });
  };

  Result<Envelope> call = fail("expected {cmd, args}");
  if (jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    call = read_envelope(text);
    g_free(text);
  }
  if (call && call->cmd.empty()) call = fail("expected {cmd, args}");
  if (!call) {
    respond(error_answer("invalid message: " + call.error()));
    return TRUE;
  }
  // The page's origin at the time of the call decides what it may run.
  const char* uri = webkit_web_view_get_uri(w->view);
  w->page->caller.local_origin = uri && is_local_origin(uri);
  invoke(call->cmd, call->args_json, *w->page, w->hooks, respond, std::move(call->broken_args));
  return TRUE;
}

void deliver_event(MainWindow* w, const std::string& name, const std::string& payload) {
  on_main_thread([w, name_json = Value(name).dump(), payload] {
    if (!w->alive) return;
    const std::string js =
        "window.__CORVALITH_EVENT__ && window.__CORVALITH_EVENT__(" + name_json + ", " + payload + ");";
    webkit_web_view_evaluate_javascript(w->view, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  });
}

// ---- navigation: the window stays on the interface; other addresses go to the browser ----

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  const std::string target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (is_local_origin(target) || target == "about:blank")) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (auto st = open_external(target); !st)
    log::warn(kShellTarget, "Not opening a navigation away from the interface: {}", st.error());
  return TRUE;
}

// ---- building the window ----

WebKitWebContext* make_web_context(MainWindow* w) {
  const auto data_dir = platform::launcher_data_dir() / "webview";
  const auto cache_dir = std::filesystem::path(g_get_user_cache_dir()) / "corvalith" / "webview";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                   "base-cache-directory", cache_dir.c_str(), nullptr);
  // Past a third of this the page's process lets go of caches it can make again, past half of
  // it of all it can; its pages and pictures fit well below.
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kWebProcessMemoryLimitMib);
  WebKitWebContext* ctx = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                          "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(data);
  // The interface comes from memory and never navigates away: no cache of pages or resources.
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(ctx, kScheme, on_scheme_request, w, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  return ctx;
}

void add_user_script(WebKitUserContentManager* m, const char* source) {
  WebKitUserScript* s = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(m, s);
  webkit_user_script_unref(s);
}

void on_realize_black(GtkWidget* widget, gpointer) {
  const GdkRGBA black{0, 0, 0, 1};
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_set_background_rgba(gtk_widget_get_window(widget), &black);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// Black from the first frame: the toplevel's own background (GTK's theme would paint it light
// grey until the page's first picture) and, once it exists, the X window's.
void paint_window_black(GtkWidget* window) {
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window.corvalith-main { background-color: #000000; }", -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_style_context_add_class(gtk_widget_get_style_context(window), "corvalith-main");
  g_signal_connect(window, "realize", G_CALLBACK(on_realize_black), nullptr);
}

// The monitor the window opens on: the pointer's (a centred window opens there), else the
// primary one, else the first. Wayland tells no pointer position before a window exists.
GdkMonitor* opening_monitor(GdkDisplay* display) {
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer && std::string_view(G_OBJECT_TYPE_NAME(display)) == "GdkX11Display") {
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    if (GdkMonitor* m = gdk_display_get_monitor_at_point(display, x, y)) return m;
  }
  if (GdkMonitor* m = gdk_display_get_primary_monitor(display)) return m;
  return gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
}

// The first size fits the work area of the monitor the window opens on, with the decorations
// the toolkit draws around the page (its title bar on Wayland): otherwise the footer falls
// below the screen's edge. Where the configured size fits, it stays. Call once realized, so
// that those decorations exist.
void fit_first_size(GtkWindow* win, GtkWidget* content, const WindowConfig& cfg) {
  int width = cfg.width, height = cfg.height;
  int min_width = cfg.min_width, min_height = cfg.min_height;
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(win));
  if (GdkMonitor* monitor = display ? opening_monitor(display) : nullptr) {
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    // The decorations are what the window asks beyond a page of a known size: its shadows
    // (as much across as up and down, and free to fall off the screen's edge) and, drawn by
    // the toolkit, a title bar: what it asks up and down beyond what it asks across.
    constexpr int kProbe = 400;
    gtk_widget_show(content);
    gtk_widget_set_size_request(content, kProbe, kProbe);
    int whole_w = 0, whole_h = 0;
    gtk_widget_get_preferred_width(GTK_WIDGET(win), nullptr, &whole_w);
    gtk_widget_get_preferred_height(GTK_WIDGET(win), nullptr, &whole_h);
    gtk_widget_set_size_request(content, -1, -1);
    const int title_bar = std::max(0, (whole_h - kProbe) - (whole_w - kProbe));
    const int room_w = area.width;
    const int room_h = area.height - title_bar;
    if (room_w > 0 && room_h > 0) {
      width = std::min(width, room_w);
      height = std::min(height, room_h);
      min_width = std::min(min_width, width);
      min_height = std::min(min_height, height);
    }
    if (width != cfg.width || height != cfg.height)
      log::info(kShellTarget, "The window opens at {}x{}: {}x{} does not fit the screen's {}x{} work area", width,
                height, cfg.width, cfg.height, area.width, area.height);
  }
  gtk_window_set_default_size(win, width, height);
  GdkGeometry geometry{};
  geometry.min_width = min_width;
  geometry.min_height = min_height;
  gtk_window_set_geometry_hints(win, nullptr, &geometry, GDK_HINT_MIN_SIZE);
}

void create_main_window(MainWindow* w, const RenderingChoice& rendering, const WindowLinks& links) {
  const WindowConfig& cfg = w->context->config.main_window;
  WebKitWebContext* ctx = make_web_context(w);
  give_web_processes_egl();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  add_user_script(content, globals_script(rendering.accelerated).c_str());
  add_user_script(content, kLinkScript);
  add_user_script(content, kDialogScript);
  g_signal_connect(content, "script-message-with-reply-received::corvalith", G_CALLBACK(on_script_message), w);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "corvalith", nullptr);

  w->view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(ctx);
  g_object_ref_sink(w->view);
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
#ifdef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#else
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Left at WebKit's own choice where the GPU draws; painted in software elsewhere.
  if (!rendering.accelerated)
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  log::info(kShellTarget, "Hardware acceleration {} ({})", rendering.accelerated ? "on" : "off", rendering.reason);
  const GdkRGBA background{cfg.background_rgba[0], cfg.background_rgba[1], cfg.background_rgba[2],
                           cfg.background_rgba[3]};
  webkit_web_view_set_background_color(w->view, &background);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w);
  probe_when_loaded(w->view);

  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  paint_window_black(w->window);
  GtkWindow* win = GTK_WINDOW(w->window);
  gtk_window_set_title(win, cfg.title.c_str());
  gtk_window_set_default_size(win, cfg.width, cfg.height);
  gtk_window_set_resizable(win, cfg.resizable);
  gtk_window_set_decorated(win, cfg.decorations);
  if (cfg.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  gtk_widget_realize(w->window);
  fit_first_size(win, GTK_WIDGET(w->view), cfg);
  // Closing the window ends the loop with exit code 0; an open file dialog is answered first.
  g_signal_connect(w->window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     cancel_file_dialogs();
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(w->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer d) {
                     static_cast<MainWindow*>(d)->alive = false;
                     gtk_main_quit();
                   }),
                   w);

  w->page = std::make_shared<Page>();
  w->page->caller = Caller{cfg.label, kOrigin, true};
  w->page->deliver = [w](const std::string& name, const std::string& payload) { deliver_event(w, name, payload); };
  attach_page(w->page);
  FileDialog dialog = [w](FileDialogRequest request, std::function<void(FileDialogResult)> done) {
    on_main_thread([w, request = std::move(request), done = std::move(done)]() mutable {
      if (!w->alive) return done(fail("The window is closed"));
      show_file_dialog_gtk(GTK_WINDOW(w->window), request, std::move(done));
    });
  };
  w->hooks.file_dialog = dialog;
  // The caller waits here while the window's thread shows the dialog.
  if (links.file_dialog)
    links.file_dialog([dialog](FileDialogRequest request) -> FileDialogResult {
      if (g_main_context_is_owner(g_main_context_default())) return std::optional<std::vector<std::string>>{};
      auto chosen = std::make_shared<std::promise<FileDialogResult>>();
      auto answer = chosen->get_future();
      dialog(std::move(request), [chosen](FileDialogResult res) { chosen->set_value(std::move(res)); });
      return answer.get();
    });

  webkit_web_view_load_uri(w->view, (std::string(kOrigin) + "/index.html").c_str());
  if (cfg.visible) gtk_widget_show_all(w->window);
}

// ---- the tray's "show" ----

void show_main_window() {
  if (!g_main || !g_main->window || !g_main->alive) return;
  gtk_widget_show(g_main->window);
  gtk_window_present(GTK_WINDOW(g_main->window));
}

bool g_session_bus = false;  // decided once, before GTK starts

// ---- the set-up hook ----

Status app_setup(MainWindow* w, const SetupJobs& jobs, std::future<PreparedIcon>& icon_job) {
  if (jobs.banner) jobs.banner();
  try {
    std::thread([job = jobs.csl_refresh] {
      if (job) job();
    }).detach();
  } catch (const std::system_error& e) {
    fatal(std::string("failed to spawn thread: ") + e.what());
  }
  if (jobs.hardware_snapshot) jobs.hardware_snapshot();

  PreparedIcon icon = icon_job.get();
  if (!icon.sizes) fatal("Failed to load app icon: " + icon.error);
  if (w->window) {
    gtk_window_set_icon_list(GTK_WINDOW(w->window), icon.sizes);
    gtk_widget_show(w->window);
    log::info(kTarget, "Main window initialized");
  }
  g_list_free_full(icon.sizes, g_object_unref);
  // A desktop without a tray host still gets its window.
  if (auto tray = start_tray(*w->context->assets, g_session_bus, show_main_window); !tray)
    log::warn(kTarget, "Tray icon unavailable: {}", tray.error());
  return {};
}

// The web engine's processes end with the program: left alone, a loaded machine keeps the
// page's process running for seconds after the window has gone. The network process ends by
// itself once the program's connection closes, after writing what the page stored.
void end_web_processes(MainWindow* w) {
  if (w->view) webkit_web_view_terminate_web_process(w->view);
  platform::end_child_processes({"WebKitWebProcess", "WebKitGPUProcess"}, std::chrono::milliseconds(500));
}

}  // namespace

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

void request_exit(int code) {
  g_exit_code = code;
  on_main_thread([] { gtk_main_quit(); });
}

void present_main_window() { on_main_thread(show_main_window); }

int run_window(const Context& context, const SetupJobs& jobs, const WindowLinks& links) {
  int argc = 0;
  char** argv = nullptr;
  g_session_bus = settle_session_bus();
  return_freed_web_memory();
  // After the environment is settled: work that does not need GTK runs on helper threads while
  // GTK starts: the runtime's pools (the banner's lines start them), the application icon and
  // the accessibility bus's start.
  std::future<PreparedIcon> icon_job;
  std::future<RenderingChoice> rendering_job;
  const char* forced_value = std::getenv(kAccelerationVariable);
  const auto forced = forced_value ? std::optional<std::string_view>(forced_value) : std::nullopt;
  QuickRendering quick = quick_rendering(forced);
  const std::optional<RenderingChoice> rendering = quick.choice;
  if (rendering && !rendering->accelerated) {
    keep_toolkit_off_gl();
    hold_program_off_egl();
  }
  try {
    if (!rendering)
      rendering_job =
          std::async(std::launch::async, [] { return choose_rendering(std::nullopt, probe_gl_renderer()); });
    std::thread(runtime::warm_up).detach();
    std::thread(warm_accessibility_bus, g_session_bus).detach();
    icon_job = std::async(std::launch::async, prepare_icon, resource(*context.assets, "app_icon"));
  } catch (const std::system_error& e) {
    fatal(std::string("failed to spawn thread: ") + e.what());
  }
  platform::handle_stop_requests([] { request_exit(0); }, kStopGrace);
  // The window's class (X11) and application id (Wayland): the name of the installed menu
  // entry, so that the desktop shows the running window as that entry.
  g_set_prgname(context.config.identifier.c_str());
  g_set_application_name(context.config.product_name.c_str());
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "error while running the application: cannot open the display\n");
    return 101;
  }
  quick.display.reset();  // GTK holds a connection of its own now
  log_x_errors();
  install_event_delivery();
  static MainWindow w;
  w.context = &context;
  w.hooks.commands = context.commands;
  w.assets = std::make_unique<AssetServer>(*context.assets, context.config.csp, kOrigin);
  g_main = &w;
  create_main_window(&w, rendering ? *rendering : rendering_job.get(), links);
  if (auto st = app_setup(&w, jobs, icon_job); !st) {
    std::fprintf(stderr, "error while running the application: %s\n", st.error().c_str());
    return 101;
  }
  gtk_main();
  w.alive = false;
  if (links.file_dialog) links.file_dialog(nullptr);
  detach_page(w.page);
  end_web_processes(&w);
  return g_exit_code;
}

Context build_context_on_big_stack() {
  Context context;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u * 1024 * 1024);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* out) -> void* {
        auto* c = static_cast<Context*>(out);
        c->config = builtin_config();
        c->assets = &embedded_table();
        return nullptr;
      },
      &context);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  return context;
}

}  // namespace corvalith::shell
