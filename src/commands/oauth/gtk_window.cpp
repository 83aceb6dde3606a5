// The sign-in window as a GTK window with a web view of its own: no bridge, no script message
// handler, the default web context (not the interface's), so its pages can reach no command.
// Every GTK call runs on the GTK main loop; callers on other threads wait a bounded time, so a
// process without a running loop answers an error instead of hanging.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "commands/oauth/webview.h"
#include "core/runtime.h"
#include "platform/linux/main_context.h"

namespace corvalith::commands::oauth {

namespace {

constexpr auto kCreateWait = std::chrono::seconds(15);
constexpr auto kReadWait = std::chrono::seconds(2);

// Open windows by label; touched on the main loop only.
std::map<std::string, GtkWidget*>& open_windows() {
  static std::map<std::string, GtkWidget*> m;
  return m;
}

// Runs `fn` on the default main context and waits for it at most `limit`. nullopt when the
// loop did not get to it in time; `fn` may still run later and must cope with that.
template <class T>
std::optional<T> run_on_main(std::function<T()> fn, std::chrono::milliseconds limit) {
  struct Slot {
    std::function<T()> fn;
    std::mutex mu;  // guards value
    std::condition_variable cv;
    std::optional<T> value;
  };
  auto slot = std::make_shared<Slot>();
  slot->fn = std::move(fn);
  auto* held = new std::shared_ptr<Slot>(slot);
  platform::invoke_on_main_context(
      [](gpointer data) -> gboolean {
        auto& s = *static_cast<std::shared_ptr<Slot>*>(data);
        T v = s->fn();
        std::lock_guard lock(s->mu);
        s->value = std::move(v);
        s->cv.notify_all();
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer data) { delete static_cast<std::shared_ptr<Slot>*>(data); });
  runtime::WaitScope waiting;
  std::unique_lock lock(slot->mu);
  slot->cv.wait_for(lock, limit, [&] { return slot->value.has_value(); });
  return slot->value;
}

// What the window's handle shares with the main loop.
struct WindowState {
  std::string label;
  GtkWidget* window = nullptr;  // main loop only; null once destroyed
  WebKitWebView* view = nullptr;
  std::atomic<bool> abandoned{false};  // the creating caller stopped waiting
};

class GtkOAuthWindow : public OAuthWindow {
 public:
  explicit GtkOAuthWindow(std::shared_ptr<WindowState> s) : s_(std::move(s)) {}
  ~GtkOAuthWindow() override { close(); }

  std::optional<std::string> current_url() override {
    auto s = s_;
    auto r = run_on_main<std::optional<std::string>>(
        [s]() -> std::optional<std::string> {
          if (!s->window || !s->view) return std::nullopt;
          const gchar* uri = webkit_web_view_get_uri(s->view);
          return std::string(uri ? uri : "");
        },
        kReadWait);
    if (!r) return std::nullopt;
    return *r;
  }

  void close() override {
    auto* held = new std::shared_ptr<WindowState>(s_);
    platform::invoke_on_main_context(
        [](gpointer data) -> gboolean {
          auto& s = *static_cast<std::shared_ptr<WindowState>*>(data);
          if (s->window) gtk_widget_destroy(s->window);
          return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<std::shared_ptr<WindowState>*>(data); });
  }

 private:
  std::shared_ptr<WindowState> s_;
};

void on_destroy(GtkWidget*, gpointer data) {
  auto* s = static_cast<WindowState*>(data);
  auto it = open_windows().find(s->label);
  if (it != open_windows().end() && it->second == s->window) open_windows().erase(it);
  s->window = nullptr;
  s->view = nullptr;
}

// On the main loop.
Result<bool> create(const std::shared_ptr<WindowState>& s, const WindowSpec& spec) {
  if (!gdk_display_get_default()) return fail("no display to show the window on");
  if (open_windows().count(spec.label)) return fail("a window with label `{}` already exists", spec.label);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  s->window = window;
  s->view = WEBKIT_WEB_VIEW(view);
  open_windows()[spec.label] = window;
  // The state outlives the widget: the handle holds it, and this reference is dropped with the window.
  auto* held = new std::shared_ptr<WindowState>(s);
  g_signal_connect_data(
      window, "destroy", G_CALLBACK(on_destroy), held->get(), [](gpointer, GClosure*) {}, GConnectFlags(0));
  g_object_set_data_full(G_OBJECT(window), "cv-oauth-state", held,
                         [](gpointer p) { delete static_cast<std::shared_ptr<WindowState>*>(p); });
  webkit_web_view_load_uri(s->view, spec.url.c_str());
  gtk_widget_show_all(window);
  if (s->abandoned.load()) gtk_widget_destroy(window);
  return true;
}

}  // namespace

WindowFactory gtk_window_factory() {
  return [](const WindowSpec& spec) -> Result<std::shared_ptr<OAuthWindow>> {
    auto s = std::make_shared<WindowState>();
    s->label = spec.label;
    auto r = run_on_main<Result<bool>>([s, spec] { return create(s, spec); },
                                       std::chrono::duration_cast<std::chrono::milliseconds>(kCreateWait));
    if (!r) {
      s->abandoned = true;
      return fail("the window shell did not answer");
    }
    if (!*r) return fail("{}", r->error());
    return std::shared_ptr<OAuthWindow>(std::make_shared<GtkOAuthWindow>(s));
  };
}

}  // namespace corvalith::commands::oauth
