#include "shell/file_dialog.h"

#include <cctype>
#include <utility>
#include <vector>

namespace corvalith::shell {
namespace {

struct Pending {
  std::function<void(FileDialogResult)> done;
};

// The open dialogs, and the parent's contents that take no input while any is up; main
// thread only.
std::vector<GtkNativeDialog*> g_open;
GtkWidget* g_blocked = nullptr;

// GTK's patterns are case-sensitive; "*.jar" should also find "MOD.JAR".
std::string any_case_pattern(const std::string& ext) {
  std::string p = "*.";
  for (unsigned char c : ext) {
    if (std::isalpha(c)) {
      p += '[';
      p += static_cast<char>(std::tolower(c));
      p += static_cast<char>(std::toupper(c));
      p += ']';
    } else {
      p += static_cast<char>(c);
    }
  }
  return p;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  std::optional<std::vector<std::string>> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    std::vector<std::string> paths;
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f; f = f->next) {
      paths.emplace_back(static_cast<char*>(f->data));
      g_free(f->data);
    }
    g_slist_free(files);
    if (!paths.empty()) chosen = std::move(paths);
  }
  auto done = std::move(pending->done);
  delete pending;
  std::erase(g_open, dialog);
  if (g_open.empty() && g_blocked) {
    gtk_widget_set_sensitive(g_blocked, TRUE);
    gtk_widget_grab_focus(g_blocked);
    g_object_unref(std::exchange(g_blocked, nullptr));
  }
  g_object_unref(dialog);
  done(FileDialogResult(std::move(chosen)));
}

}  // namespace

int cancel_file_dialogs() {
  const std::vector<GtkNativeDialog*> open = g_open;
  for (GtkNativeDialog* dialog : open) {
    // Hiding emits no response by itself.
    gtk_native_dialog_hide(dialog);
    g_signal_emit_by_name(dialog, "response", GTK_RESPONSE_CANCEL);
  }
  return static_cast<int>(open.size());
}

void show_file_dialog_gtk(GtkWindow* parent, const FileDialogRequest& request,
                          std::function<void(FileDialogResult)> done) {
  const auto action = request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(request.title.empty() ? nullptr : request.title.c_str(),
                                                             parent, action, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, request.multiple);
  for (const auto& f : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    if (f.extensions.empty()) gtk_file_filter_add_pattern(filter, "*");
    for (const auto& ext : f.extensions)
      gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : any_case_pattern(ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  if (!request.default_path.empty()) {
    if (g_file_test(request.default_path.c_str(), G_FILE_TEST_IS_DIR))
      gtk_file_chooser_set_current_folder(chooser, request.default_path.c_str());
    else
      gtk_file_chooser_set_filename(chooser, request.default_path.c_str());
  }
  // Modal to the player, not to the toolkit: GTK drops the close of a window whose group holds a
  // modal grab, so the window manager's close button would do nothing while the dialog is up.
  // The parent's contents take no input instead, and a close of the parent goes its usual way.
  GtkWidget* contents = parent ? gtk_bin_get_child(GTK_BIN(parent)) : nullptr;
  if (contents && !g_blocked) {
    g_blocked = GTK_WIDGET(g_object_ref(contents));
    gtk_widget_set_sensitive(contents, FALSE);
  }
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), new Pending{std::move(done)});
  g_open.push_back(GTK_NATIVE_DIALOG(dialog));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace corvalith::shell
