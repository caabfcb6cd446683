// The clipboard through GTK on X11. One thread initialises GTK and runs the
// default main context for the rest of the process; every call below is
// posted to it and waited for. Owner changes are counted from XFixes
// selection notifications on a connection of the thread's own, read after
// a round trip so that every change made before the read is counted.

#include "platform/desktop/clipboard.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// Last: Xlib's macros (None, Bool, Status) would break headers after them.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace tarvo::platform {
namespace {

// The owner of the selection answers these itself, so a stored reply would describe the former
// owner. SAVE_TARGETS, DELETE and the INSERT_ pair even ask for an action rather than for data.
// take_snapshot skips them by exact name.
constexpr std::array<std::string_view, 7> kBookkeepingTargets = {
    "TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS", "DELETE", "INSERT_SELECTION", "INSERT_PROPERTY"};

bool is_bookkeeping(std::string_view target) {
  for (std::string_view name : kBookkeepingTargets) {
    if (name == target) return true;
  }
  return false;
}

// gdk_atom_name returns a new string that the caller must free, so it is copied first; an atom
// without a name gives an empty string.
std::string atom_name(GdkAtom atom) {
  gchar* name = gdk_atom_name(atom);
  std::string out = name != nullptr ? name : "";
  g_free(name);
  return out;
}

// The toolkit's bridge to the accessibility bus is not loaded: this process
// reads other programs' trees and offers none of its own.
class AccessibilityBridgeOff {
 public:
  // This changes the environment of the whole process, so the object has to live until
  // gtk_init_check has run on the clipboard thread, and no longer.
  AccessibilityBridgeOff() {
    if (const char* value = std::getenv("NO_AT_BRIDGE"); value != nullptr) previous_ = value;
    setenv("NO_AT_BRIDGE", "1", 1);
  }
  ~AccessibilityBridgeOff() {
    if (previous_) setenv("NO_AT_BRIDGE", previous_->c_str(), 1);
    else unsetenv("NO_AT_BRIDGE");
  }

 private:
  // Holds no value when the variable was unset, which differs from set but empty: the first is
  // unset again, the second is put back as an empty value.
  std::optional<std::string> previous_;
};

// Uses two connections to one display: GDK's own for owning and reading the selection, and watch_
// for counting owner changes. GDK consumes the events of its connection, so the notices to be
// counted arrive on one that only read_sequence reads.
class ClipboardThread final : public Clipboard {
 public:
  // Starts the thread and waits until GTK and XFixes are ready on it.
  static tl::expected<ClipboardThread*, std::string> start() {
    // Not deleted once running: run stays in its main loop, so the jthread's destructor would wait
    // for it without end.
    auto* clipboard = new ClipboardThread();
    std::promise<std::string> ready;
    auto started = ready.get_future();
    {
      const AccessibilityBridgeOff bridge_off;
      clipboard->thread_ = std::jthread([clipboard, &ready] { clipboard->run(ready); });
      // The thread holds a reference to the promise on this stack, so start may not return before
      // run has reported. An empty text means ready; any other text is the reason it failed.
      clipboard->startup_error_ = started.get();
    }
    if (!clipboard->startup_error_.empty()) return tl::unexpected(clipboard->startup_error_);
    return clipboard;
  }

  std::uint32_t sequence() override {
    return on_thread([this] { return read_sequence(); });
  }

  bool manager_running() override {
    return on_thread([this] { return XGetSelectionOwner(xdisplay(), manager_atom_) != None; });
  }

  tl::expected<ClipboardContent, std::string> snapshot() override {
    return on_thread([this] { return take_snapshot(); });
  }

  tl::expected<void, std::string> set(ClipboardContent content) override {
    // The content can be captured by reference because on_thread blocks until the body has run.
    // Taking ownership is itself an owner change: if the count was 4 it reads 5 afterwards, and 5
    // is the number to give to restore.
    return on_thread([this, &content] { return own(std::move(content)); });
  }

  tl::expected<bool, std::string> restore(std::uint32_t sequence, ClipboardContent content) override {
    return on_thread([this, sequence, &content]() -> tl::expected<bool, std::string> {
      // The count is read first, so a write by another program after the caller's number (5
      // expected, 6 found) ends the call here. GDK answers null for an owner window it does not
      // know in this process.
      if (read_sequence() != sequence || !owning_ ||
          gdk_selection_owner_get_for_display(display_, gdk_atom_intern_static_string("CLIPBOARD")) == nullptr) {
        return false;
      }
      if (content.empty()) {
        gtk_clipboard_clear(clipboard_);
        owning_ = false;
        // Makes the server process the release before the call returns, so that a later read on
        // the other connection already counts it.
        gdk_display_sync(display_);
        return true;
      }
      if (auto owned = own(std::move(content)); !owned) return tl::unexpected(owned.error());
      // Without a manager there is nobody to store the content. The store reports no result, so
      // true means only that the content is owned here again.
      if (XGetSelectionOwner(xdisplay(), manager_atom_) != None) {
        // Every target is offered; the manager copies what it keeps and
        // answers, or GTK gives up after its own ten seconds.
        gtk_clipboard_set_can_store(clipboard_, nullptr, 0);
        gtk_clipboard_store(clipboard_);
      }
      return true;
    });
  }

 private:
  ClipboardThread() = default;

  Display* xdisplay() const { return GDK_DISPLAY_XDISPLAY(display_); }

  void run(std::promise<std::string>& ready) {
    if (!gtk_init_check(nullptr, nullptr)) {
      ready.set_value("cannot open the display for the clipboard");
      return;
    }
    display_ = gdk_display_get_default();
    clipboard_ = gtk_clipboard_get_for_display(display_, GDK_SELECTION_CLIPBOARD);
    manager_atom_ = XInternAtom(xdisplay(), "CLIPBOARD_MANAGER", False);
    // Opened under the name GDK uses, so both connections watch the same server.
    watch_ = XOpenDisplay(gdk_display_get_name(display_));
    int error_base = 0;
    if (watch_ == nullptr || !XFixesQueryExtension(watch_, &fixes_event_base_, &error_base)) {
      ready.set_value("the display cannot report clipboard owner changes (XFixes)");
      return;
    }
    // The three masks cover a new owner, a destroyed owner window and a closed owner connection,
    // so a clipboard that loses its content counts as a change too.
    XFixesSelectSelectionInput(watch_, DefaultRootWindow(watch_), XInternAtom(watch_, "CLIPBOARD", False),
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    // The server has registered the watch before start returns; changes from then on are counted.
    XSync(watch_, False);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    ready.set_value(std::string());
    g_main_loop_run(loop);
  }

  // Runs `body` on the clipboard thread and waits for its result.
  template <typename Body>
  auto on_thread(Body body) -> decltype(body()) {
    using Result = decltype(body());
    // The packaged task carries the result, or an exception from the body, back to the caller. A
    // call from the clipboard thread itself would wait for a task that only this thread can run,
    // so bodies call read_sequence and own directly.
    std::packaged_task<Result()> task(std::move(body));
    auto result = task.get_future();
    // std::function needs a copyable callable and a packaged task can only be moved, hence the
    // reference. The task stays on the caller's stack, which result.get() holds in place.
    auto* call = new std::function<void()>([&task] { task(); });
    // Default priority puts the call level with GDK's events rather than behind them, where idle
    // work normally waits. The source runs once, and its destroy notice frees the function.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        call, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    return result.get();
  }

  std::uint32_t read_sequence() {
    // The reply to the round trip comes after the notices the server sent before it, so the loop
    // finds them already queued.
    XSync(watch_, False);
    while (XPending(watch_) > 0) {
      XEvent event;
      XNextEvent(watch_, &event);
      if (event.type == fixes_event_base_ + XFixesSelectionNotify) ++sequence_;
    }
    return sequence_;
  }

  tl::expected<ClipboardContent, std::string> take_snapshot() {
    ClipboardContent content;
    // Asked first because the wait for targets fails alike for an empty clipboard and for an owner
    // that does not answer; only the second is an error.
    if (XGetSelectionOwner(xdisplay(), XInternAtom(xdisplay(), "CLIPBOARD", False)) == None) return content;
    GdkAtom* targets = nullptr;
    gint count = 0;
    if (!gtk_clipboard_wait_for_targets(clipboard_, &targets, &count)) {
      return tl::unexpected(std::string(kClipboardNotPreserved));
    }
    const std::unique_ptr<GdkAtom, decltype(&g_free)> held(targets, g_free);
    std::size_t total = 0;
    for (gint i = 0; i < count; ++i) {
      std::string name = atom_name(targets[i]);
      if (is_bookkeeping(name)) continue;
      // Tested before the fetch and after the bookkeeping names are skipped: 128 kept targets
      // pass, a 129th fails the whole snapshot.
      if (content.size() == kClipboardTargetLimit) return tl::unexpected(std::string(kClipboardTargetLimitText));
      // GTK runs the main loop while it waits, so other programs' requests are still answered
      // here.
      GtkSelectionData* reply = gtk_clipboard_wait_for_contents(clipboard_, targets[i]);
      const std::unique_ptr<GtkSelectionData, decltype(&gtk_selection_data_free)> held_reply(reply,
                                                                                          gtk_selection_data_free);
      // A negative length is GTK's mark for a failed conversion; zero is a valid, empty reply and
      // is kept.
      if (reply == nullptr || gtk_selection_data_get_length(reply) < 0) {
        return tl::unexpected(std::string(kClipboardNotPreserved));
      }
      const auto length = static_cast<std::size_t>(gtk_selection_data_get_length(reply));
      total += length;
      // Exactly 64 MiB in total passes. With 40 MiB kept, a reply of 30 MiB makes 70 and fails the
      // snapshot, since partial content is never returned.
      if (total > kClipboardByteLimit) return tl::unexpected(std::string(kClipboardTooLarge));
      const auto* bytes = reinterpret_cast<const char*>(gtk_selection_data_get_data(reply));
      content.push_back(ClipboardTarget{std::move(name), atom_name(gtk_selection_data_get_data_type(reply)),
                                        gtk_selection_data_get_format(reply),
                                        bytes != nullptr ? std::string(bytes, length) : std::string()});
    }
    return content;
  }

  tl::expected<void, std::string> own(ClipboardContent content) {
    std::vector<GtkTargetEntry> entries;
    for (std::size_t i = 0; i < content.size(); ++i) {
      // The entry's last field is the position in the content, which GTK hands back to answer as
      // its index.
      entries.push_back(GtkTargetEntry{const_cast<gchar*>(content[i].target.c_str()), 0, static_cast<guint>(i)});
    }
    // Moving the vector keeps its elements where they are, so the name pointers collected above
    // remain valid.
    auto served = std::make_shared<ClipboardContent>(std::move(content));
    // Stays alive with the entries' names until GTK has copied them.
    served_ = served;
    if (!gtk_clipboard_set_with_data(clipboard_, entries.data(), static_cast<guint>(entries.size()), &answer,
                                     &cleared, this)) {
      owning_ = false;
      return tl::unexpected(std::string("Cannot take over the clipboard"));
    }
    // Set after the call, because replacing earlier content of our own makes GTK run cleared,
    // which sets the flag to false.
    owning_ = true;
    gdk_display_sync(display_);
    return {};
  }

  static void answer(::GtkClipboard*, GtkSelectionData* selection, guint index, gpointer self) {
    const auto& served = static_cast<ClipboardThread*>(self)->served_;
    // With no content or no such index nothing is set, and the requestor gets a refusal.
    if (!served || index >= served->size()) return;
    const ClipboardTarget& target = (*served)[index];
    gtk_selection_data_set(selection, gdk_atom_intern(target.type.c_str(), FALSE), target.format,
                           reinterpret_cast<const guchar*>(target.data.data()), static_cast<gint>(target.data.size()));
  }

  static void cleared(::GtkClipboard*, gpointer self) { static_cast<ClipboardThread*>(self)->owning_ = false; }

  std::jthread thread_;
  std::string startup_error_;
  GdkDisplay* display_ = nullptr;
  ::GtkClipboard* clipboard_ = nullptr;
  Atom manager_atom_ = None;
  Display* watch_ = nullptr;
  int fixes_event_base_ = 0;
  std::uint32_t sequence_ = 0;
  std::shared_ptr<ClipboardContent> served_;
  // True from a successful own until cleared runs or restore empties the clipboard.
  bool owning_ = false;
};

}  // namespace

tl::expected<Clipboard*, std::string> Clipboard::shared() {
  static std::mutex mutex;
  // Holds the outcome of the one start; the flag tells a start not yet tried from one that failed,
  // so a failure is answered again without another attempt.
  static tl::expected<ClipboardThread*, std::string> clipboard = tl::unexpected(std::string());
  static bool started = false;
  const std::lock_guard lock(mutex);
  if (!started) {
    clipboard = ClipboardThread::start();
    started = true;
  }
  if (!clipboard) return tl::unexpected(clipboard.error());
  return *clipboard;
}

}  // namespace tarvo::platform
