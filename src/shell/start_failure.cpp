// The start that cannot use the launcher folder, told where the player looks.
#include <gtk/gtk.h>

#include <cstdlib>

#include "core/fs.h"
#include "platform/platform.h"
#include "shell/config.h"
#include "shell/shell.h"

namespace corvalith::shell {

void tell_unusable_folder(const std::filesystem::path& folder, const std::string& cause) {
  const Config config = builtin_config();
  g_set_prgname(config.identifier.c_str());
  g_set_application_name(config.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return;
  // Stop signals end the start as closing the dialog does, with the same exit code.
  platform::handle_stop_requests([] { std::_Exit(101); }, std::chrono::milliseconds(0));
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
                                             "Corvalith cannot use its folder %s", fs::display(folder).c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", cause.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), "Corvalith cannot start");
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace corvalith::shell
