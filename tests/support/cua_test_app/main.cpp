// cua_test_app: a small GTK 3 window for computer-use tests. It holds a text
// entry, a password entry, a button, a check box, a label and N rows, each
// with an accessible id, and prints what it receives on standard output, one
// line each: "ready <pid>" once its window is shown, "key <name>" for every
// key press and "keyup <name>" for every release, "clicked <n>" for the n-th
// press of the button (whose status label then reads "pressed <n>"), and
// "toggle <id> <state>" for the check boxes ("Check" and "Agree").
//
//   cua_test_app [--rows N] [--title TEXT] [--password TEXT] [--nest N] [--wide N]
//                [--plug] [--chatter] [--tool-window | --modal-dialog | --second-window]
//                [--pause-at-key N] [--hidden N] [--terminal]
//
// With --pause-at-key N the program prints "paused" at its N-th key press
// and handles nothing more until a line arrives on its standard input, so
// a test can act at that exact point.
// With --nest N a label "Deep" sits N boxes below the window's own box; the
// outermost of them has the name "Nest" and the id "nest-box", the others
// neither.
// With --wide N one box holds N children: N - 1 empty boxes, then a label
// "Last". With --hidden N a hidden box of N labels comes first. With --plug the window embeds a label "Plugged" that a second
// process of this program draws (XEmbed: a GtkPlug in a GtkSocket), which
// ends with the first.
// With --terminal the window also holds a terminal widget: VTE's, loaded at
// run time (the library every VTE terminal of the desktop uses), so that
// the program is no terminal by its file or its window class but holds one.
// With --chatter it also writes a line to standard output and standard
// error every 20 ms, for tests that check where a launched program's output
// goes. The window options add a second top-level window for tests of which
// window input goes to: a utility window owned by the main one, a modal
// dialog over it, or an unrelated second main window.

#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void name_accessible(GtkWidget* widget, const char* id) {
  gtk_widget_set_name(widget, id);
  AtkObject* accessible = gtk_widget_get_accessible(widget);
  atk_object_set_accessible_id(accessible, id);
}

int g_pause_at_key = 0;
int g_keys_seen = 0;
int g_clicks = 0;

gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer) {
  const char* name = gdk_keyval_name(event->keyval);
  say(std::string("key ") + (name ? name : "?"));
  if (++g_keys_seen == g_pause_at_key) {
    say("paused");
    char line[64];
    if (std::fgets(line, sizeof line, stdin) == nullptr) return FALSE;
  }
  return FALSE;
}

gboolean on_key_release(GtkWidget*, GdkEventKey* event, gpointer) {
  const char* name = gdk_keyval_name(event->keyval);
  say(std::string("keyup ") + (name ? name : "?"));
  return FALSE;
}

void on_click(GtkButton*, gpointer status) {
  ++g_clicks;
  say("clicked " + std::to_string(g_clicks));
  gtk_label_set_text(GTK_LABEL(status), ("pressed " + std::to_string(g_clicks)).c_str());
}

void on_toggle(GtkToggleButton* toggle, gpointer) {
  say(std::string("toggle ") + gtk_widget_get_name(GTK_WIDGET(toggle)) + (gtk_toggle_button_get_active(toggle) ? " on" : " off"));
}

gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer) {
  say("ready " + std::to_string(::getpid()));
  return FALSE;
}

gboolean chatter(gpointer) {
  std::printf("chatter on standard output\n");
  std::fflush(stdout);
  std::fprintf(stderr, "chatter on standard error\n");
  return TRUE;
}

// The second process of --plug. The plug is realised first, which names
// its accessible on its window, and only then handed to the socket (its id
// on standard output): a plug made inside the socket at once can be taken
// in before its accessible is named, and is then not joined to the socket's.
int run_plug() {
  GtkWidget* plug = gtk_plug_new(0);
  g_signal_connect(plug, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(plug, "embedded", G_CALLBACK(+[](GtkPlug* embedded, gpointer) {
                     gtk_widget_show_all(GTK_WIDGET(embedded));
                   }), nullptr);
  GtkWidget* label = gtk_label_new("Plugged");
  name_accessible(label, "plugged-label");
  gtk_container_add(GTK_CONTAINER(plug), label);
  gtk_widget_realize(plug);
  std::printf("%lu\n", static_cast<unsigned long>(gtk_plug_get_id(GTK_PLUG(plug))));
  std::fflush(stdout);
  gtk_main();
  return 0;
}

void end_with_parent(gpointer) { ::prctl(PR_SET_PDEATHSIG, SIGTERM); }

gboolean take_plug(GIOChannel* channel, GIOCondition, gpointer socket) {
  gchar* line = nullptr;
  if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) == G_IO_STATUS_NORMAL && line != nullptr) {
    gtk_socket_add_id(GTK_SOCKET(socket), std::strtoul(line, nullptr, 10));
  }
  g_free(line);
  return FALSE;
}

void start_plug(const char* self, GtkWidget* socket) {
  gchar* arguments[] = {const_cast<gchar*>(self), const_cast<gchar*>("--plug-process"), nullptr};
  GError* error = nullptr;
  // Its own child, not one through an intermediate process that ends at
  // once (which would end it too): reaped when it ends.
  GPid pid = 0;
  int output = -1;
  if (!g_spawn_async_with_pipes(nullptr, arguments, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, end_with_parent, nullptr, &pid,
                                nullptr, &output, nullptr, &error)) {
    std::fprintf(stderr, "cannot start the plug: %s\n", error->message);
    g_error_free(error);
    return;
  }
  g_child_watch_add(pid, [](GPid ended, gint, gpointer) { g_spawn_close_pid(ended); }, nullptr);
  GIOChannel* channel = g_io_channel_unix_new(output);
  g_io_channel_set_close_on_unref(channel, TRUE);
  g_io_add_watch(channel, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), take_plug, socket);
  g_io_channel_unref(channel);
}

}  // namespace

// A VTE terminal widget; nothing when the library is missing.
GtkWidget* new_terminal_widget() {
  void* library = dlopen("libvte-2.91.so.0", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "cua_test_app: %s\n", dlerror());
    return nullptr;
  }
  using NewTerminal = GtkWidget* (*)();
  auto make = reinterpret_cast<NewTerminal>(dlsym(library, "vte_terminal_new"));
  return make != nullptr ? make() : nullptr;
}

int main(int argc, char** argv) {
  int rows = 3;
  std::string title = "cua_test_app";
  bool chatty = false;
  std::string secret;
  int nest = 0;
  int wide = 0;
  int hidden = 0;
  bool plugged = false;
  bool plug_process = false;
  bool terminal = false;
  std::string extra_window;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rows") == 0 && i + 1 < argc) rows = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--title") == 0 && i + 1 < argc) title = argv[++i];
    else if (std::strcmp(argv[i], "--password") == 0 && i + 1 < argc) secret = argv[++i];
    else if (std::strcmp(argv[i], "--nest") == 0 && i + 1 < argc) nest = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--wide") == 0 && i + 1 < argc) wide = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--plug") == 0) plugged = true;
    else if (std::strcmp(argv[i], "--plug-process") == 0) plug_process = true;
    else if (std::strcmp(argv[i], "--chatter") == 0) chatty = true;
    else if (std::strcmp(argv[i], "--terminal") == 0) terminal = true;
    else if (std::strcmp(argv[i], "--pause-at-key") == 0 && i + 1 < argc) g_pause_at_key = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--hidden") == 0 && i + 1 < argc) hidden = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--tool-window") == 0 || std::strcmp(argv[i], "--modal-dialog") == 0 ||
             std::strcmp(argv[i], "--second-window") == 0) extra_window = argv[i];
  }
  gtk_init(&argc, &argv);
  if (plug_process) return run_plug();

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), nullptr);
  g_signal_connect(window, "key-release-event", G_CALLBACK(on_key_release), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_container_add(GTK_CONTAINER(window), box);

  // Before everything else, a hidden box of N labels, as a program's
  // hidden menus and pages are.
  if (hidden > 0) {
    GtkWidget* shelf = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    for (int i = 0; i < hidden; ++i) gtk_box_pack_start(GTK_BOX(shelf), gtk_label_new("Hidden"), FALSE, FALSE, 0);
    gtk_widget_show_all(shelf);
    gtk_widget_set_no_show_all(shelf, TRUE);
    gtk_widget_hide(shelf);
    gtk_box_pack_start(GTK_BOX(box), shelf, FALSE, FALSE, 0);
  }

  GtkWidget* entry = gtk_entry_new();
  name_accessible(entry, "name-entry");
  GtkWidget* password = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(password), FALSE);
  gtk_entry_set_text(GTK_ENTRY(password), secret.c_str());
  name_accessible(password, "password-entry");
  GtkWidget* label = gtk_label_new("Status");
  name_accessible(label, "status-label");
  GtkWidget* button = gtk_button_new_with_label("Press me");
  name_accessible(button, "ok");
  g_signal_connect(button, "clicked", G_CALLBACK(on_click), label);
  GtkWidget* check = gtk_check_button_new_with_label("Check");
  name_accessible(check, "check-box");
  g_signal_connect(check, "toggled", G_CALLBACK(on_toggle), nullptr);
  GtkWidget* agree = gtk_check_button_new_with_label("Agree");
  name_accessible(agree, "agree");
  g_signal_connect(agree, "toggled", G_CALLBACK(on_toggle), nullptr);
  for (GtkWidget* widget : {entry, password, button, check, agree, label}) {
    gtk_box_pack_start(GTK_BOX(box), widget, FALSE, FALSE, 0);
  }

  if (nest > 0) {
    GtkWidget* outer = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    name_accessible(outer, "nest-box");
    atk_object_set_name(gtk_widget_get_accessible(outer), "Nest");
    gtk_box_pack_start(GTK_BOX(box), outer, FALSE, FALSE, 0);
    for (int level = 1; level < nest; ++level) {
      GtkWidget* inner = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
      gtk_box_pack_start(GTK_BOX(outer), inner, FALSE, FALSE, 0);
      outer = inner;
    }
    GtkWidget* deep = gtk_label_new("Deep");
    name_accessible(deep, "deep-label");
    gtk_box_pack_start(GTK_BOX(outer), deep, FALSE, FALSE, 0);
  }

  if (wide > 0) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 0);
    for (int child = 1; child < wide; ++child) gtk_box_pack_start(GTK_BOX(row), gtk_box_new(GTK_ORIENTATION_VERTICAL, 0), FALSE, FALSE, 0);
    GtkWidget* last = gtk_label_new("Last");
    name_accessible(last, "wide-last");
    gtk_box_pack_start(GTK_BOX(row), last, FALSE, FALSE, 0);
  }

  if (terminal) {
    GtkWidget* widget = new_terminal_widget();
    if (widget == nullptr) return 1;
    gtk_widget_set_size_request(widget, 200, 60);
    gtk_box_pack_start(GTK_BOX(box), widget, FALSE, FALSE, 0);
  }

  GtkWidget* socket = nullptr;
  if (plugged) {
    socket = gtk_socket_new();
    gtk_widget_set_size_request(socket, 100, 30);
    gtk_box_pack_start(GTK_BOX(box), socket, FALSE, FALSE, 0);
  }

  // A few rows are a list; many are a grid in a large window, so that all
  // of them are on the screen at once.
  const bool grid = rows > 50;
  GtkWidget* list = grid ? gtk_flow_box_new() : gtk_list_box_new();
  name_accessible(list, "rows");
  if (grid) {
    gtk_flow_box_set_max_children_per_line(GTK_FLOW_BOX(list), 40);
    gtk_flow_box_set_min_children_per_line(GTK_FLOW_BOX(list), 20);
    gtk_window_set_default_size(GTK_WINDOW(window), 1800, 1000);
  }
  for (int row = 0; row < rows; ++row) {
    GtkWidget* text = gtk_label_new(("Row " + std::to_string(row + 1)).c_str());
    name_accessible(text, ("row-" + std::to_string(row + 1)).c_str());
    if (grid) {
      gtk_flow_box_insert(GTK_FLOW_BOX(list), text, -1);
    } else {
      gtk_list_box_insert(GTK_LIST_BOX(list), text, -1);
    }
  }
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  name_accessible(scroller, "rows-pane");
  gtk_container_add(GTK_CONTAINER(scroller), list);
  gtk_box_pack_start(GTK_BOX(box), scroller, TRUE, TRUE, 0);

  if (chatty) g_timeout_add(20, chatter, nullptr);
  gtk_widget_show_all(window);
  if (socket != nullptr) start_plug(argv[0], socket);

  if (!extra_window.empty()) {
    GtkWidget* second = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(second), 200, 150);
    gtk_window_set_title(GTK_WINDOW(second), (title + " second").c_str());
    if (extra_window == "--tool-window") {
      gtk_window_set_type_hint(GTK_WINDOW(second), GDK_WINDOW_TYPE_HINT_UTILITY);
      gtk_window_set_transient_for(GTK_WINDOW(second), GTK_WINDOW(window));
    } else if (extra_window == "--modal-dialog") {
      gtk_window_set_type_hint(GTK_WINDOW(second), GDK_WINDOW_TYPE_HINT_DIALOG);
      gtk_window_set_transient_for(GTK_WINDOW(second), GTK_WINDOW(window));
      gtk_window_set_modal(GTK_WINDOW(second), TRUE);
    }
    gtk_container_add(GTK_CONTAINER(second), gtk_label_new("Second"));
    gtk_widget_show_all(second);
  }
  gtk_main();
  return 0;
}
