// The notice window on GTK: a message dialog of its own, run to its answer.

#include "platform/shell/notice.hpp"

#include <gtk/gtk.h>

#include <string>

namespace tarvo::platform {

bool session_language_is_chinese() {
  const gchar* const* languages = g_get_language_names();
  // Only the first entry counts, by its prefix: "zh_CN" matches, "en_US" followed by "zh_CN" does
  // not.
  return languages != nullptr && languages[0] != nullptr && std::string_view(languages[0]).starts_with("zh");
}

void show_notice_window(std::string_view title, std::string_view text) {
  const std::string message(text);
  // The "%s" format keeps a percent sign in the text from being read as a conversion.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
                                             message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), std::string(title).c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_dialog_run(GTK_DIALOG(dialog));
  // The dialog's own loop has ended, so the events still pending are run here by hand.
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace tarvo::platform
