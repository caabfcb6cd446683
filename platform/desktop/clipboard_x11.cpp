// The clipboard on X11 through Xlib. One thread owns a display connection,
// a hidden window and a poll loop: it answers other programs' requests for
// what this process owns (single targets, TARGETS, TIMESTAMP, MULTIPLE,
// large replies in increments) and runs the calls below one at a time, serving requests while a call
// waits for an answer of its own. Owner changes are counted from XFixes
// selection notifications, read after a round trip so that every change
// made before the read is counted.
//
// No GLib main context is run here: a second thread iterating the
// process's default context stalls the AT-SPI reads of the calling thread.

#include "platform/desktop/clipboard.hpp"

#include "platform/desktop/windows_x11.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <climits>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// Last: Xlib's macros (None, Bool, Status) would break headers after them.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace tarvo::platform {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Applies to each single wait, not to a whole conversion: a large reply may take longer in total
// as long as each piece comes within two seconds.
constexpr auto kReplyWait = 2s;
// A clipboard manager answers after it has copied everything.
constexpr auto kManagerWait = 10s;
// Replies above this go out in increments of this size.
constexpr std::size_t kIncrementBytes = std::size_t{256} << 10;
// Counted from the last piece sent, and looked at only when another transfer starts.
constexpr auto kTransferStall = 30s;

// Left out of snapshots because they belong to the owner of the moment; write_target makes up its
// own TARGETS and TIMESTAMP, and answer handles MULTIPLE.
constexpr std::array<std::string_view, 7> kBookkeepingTargets = {
    "TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS", "DELETE", "INSERT_SELECTION", "INSERT_PROPERTY"};

// Xlib passes 32-bit property data as an array of long, so on 64-bit Linux one unit takes 8 bytes
// in memory although 4 travel on the wire. Formats 8 and 16 give 1 and 2.
std::size_t unit_size(int format) { return format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8); }

// Callers queue tasks, and the thread runs them one after another between X events. Once the
// thread has started, Xlib calls on display_ are made only from it, so the state below the task
// queue needs no lock. A task that waits for an answer keeps handling events through wait_for,
// which is how content is served in the middle of a call.
class ClipboardThread final : public Clipboard {
 public:
  static tl::expected<ClipboardThread*, std::string> start() {
    auto* clipboard = new ClipboardThread();
    // Runs on the calling thread before the new one exists, so its errors return directly and its
    // writes to the members need no lock.
    if (auto opened = clipboard->open(); !opened) return tl::unexpected(opened.error());
    // run does not return, so the object has to last as long as the process; destroying it would
    // block on the join.
    clipboard->thread_ = std::jthread([clipboard] { clipboard->run(); });
    return clipboard;
  }

  std::uint32_t sequence() override {
    return on_thread([this] { return read_sequence(); });
  }

  tl::expected<ClipboardContent, std::string> snapshot() override {
    return on_thread([this] { return take_snapshot(); });
  }

  tl::expected<void, std::string> set(ClipboardContent content) override {
    // Taking ownership is an owner change like any other: a count of 4 becomes 5, and the caller
    // reads that 5 to pass to restore later.
    return on_thread([this, &content] { return own(std::move(content)); });
  }

  tl::expected<bool, std::string> restore(std::uint32_t sequence, ClipboardContent content) override {
    return on_thread([this, sequence, &content]() -> tl::expected<bool, std::string> {
      // read_sequence has to come first: it also handles a pending SelectionClear, which brings
      // owning_ up to date. The server is then asked as well, since the window must be the owner
      // at this moment.
      if (read_sequence() != sequence || !owning_ || XGetSelectionOwner(display_, clipboard_) != window_) return false;
      if (content.empty()) {
        // Setting the owner to None leaves the clipboard empty, as it was when the snapshot found
        // no owner.
        XSetSelectionOwner(display_, clipboard_, None, CurrentTime);
        owning_ = false;
        served_.clear();
        XSync(display_, False);
        return true;
      }
      if (auto owned = own(std::move(content)); !owned) return tl::unexpected(owned.error());
      if (XGetSelectionOwner(display_, manager_) != None) hand_to_manager();
      return true;
    });
  }

  tl::expected<bool, std::string> keep_from(std::uint32_t pid) override {
    return on_thread([this, pid]() -> tl::expected<bool, std::string> {
      // Taken before the owner is looked up, so a change at any point of the copying shows as a
      // different count in the second check.
      const std::uint32_t before = read_sequence();
      const Window owner = XGetSelectionOwner(display_, clipboard_);
      // Content already served by this window needs no copy, and an owner that states no process
      // counts as 0 and so does not match a real one.
      if (owner == None || owner == window_ || window_pid(owner) != pid) return false;
      auto content = take_snapshot();
      if (!content) return tl::unexpected(content.error());
      // Copying can take seconds and handles events meanwhile. If the count was 7 and another
      // program wrote, it is now 8 and the copy is dropped, so the newer content stays.
      if (read_sequence() != before || XGetSelectionOwner(display_, clipboard_) != owner) return false;
      if (auto owned = own(std::move(*content)); !owned) return tl::unexpected(owned.error());
      if (XGetSelectionOwner(display_, manager_) != None) hand_to_manager();
      return true;
    });
  }

 private:
  ClipboardThread() = default;

  // The process a window says it belongs to (_NET_WM_PID); 0 for none.
  std::uint32_t window_pid(Window window) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::uint32_t pid = 0;
    if (XGetWindowProperty(display_, window, atom("_NET_WM_PID"), 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr && format == 32 && count == 1) {
      // The value arrives as a long, as all format 32 data does, and has to be read at that width.
      // In each case that fails the test above, the result stays 0.
      pid = static_cast<std::uint32_t>(*reinterpret_cast<const long*>(data));
    }
    if (data != nullptr) XFree(data);
    return pid;
  }

  tl::expected<void, std::string> open() {
    // Requestors that go away mid-answer raise errors that are only
    // counted.
    (void)x_error_count();
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) return tl::unexpected(std::string("cannot open the display for the clipboard"));
    int error_base = 0;
    if (!XFixesQueryExtension(display_, &fixes_event_base_, &error_base)) {
      return tl::unexpected(std::string("the display cannot report clipboard owner changes (XFixes)"));
    }
    // Neither end blocks: a write to a full pipe just fails, which does no harm as the bytes in it
    // already wake the loop, and the drain in run ends once the pipe is empty.
    int wake[2] = {-1, -1};
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return tl::unexpected(std::string("cannot make the clipboard's wake pipe"));
    wake_read_ = wake[0];
    wake_write_ = wake[1];
    clipboard_ = atom("CLIPBOARD");
    manager_ = atom("CLIPBOARD_MANAGER");
    // The window is never mapped; it serves as the owner of the selection and as the place where
    // replies to this process are written.
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), -10, -10, 1, 1, 0, 0, 0);
    // convert waits for new property values on this window, and without this mask the pieces of an
    // incremental reply would go unnoticed.
    XSelectInput(display_, window_, PropertyChangeMask);
    // Says whose content the window serves, for a process that takes it
    // over before this one ends.
    const long pid = ::getpid();
    XChangeProperty(display_, window_, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XFixesSelectSelectionInput(display_, DefaultRootWindow(display_), clipboard_,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    // Both sizes count units of four bytes, and the extended one is 0 when the server lacks large
    // requests. 65535 units give 262140 bytes, and 262076 remain after the 64 kept back.
    const long request_units = XExtendedMaxRequestSize(display_) > 0 ? XExtendedMaxRequestSize(display_) : XMaxRequestSize(display_);
    // What one property change can carry, less its request header.
    serve_limit_ = static_cast<std::size_t>(request_units) * 4 - 64;
    // The server has registered the watch and created the window before start goes on, so changes
    // from here on are counted.
    XSync(display_, False);
    return {};
  }

  Atom atom(const char* name) { return XInternAtom(display_, name, False); }

  void run() {
    for (;;) {
      handle_pending_events();
      run_tasks();
      std::array<pollfd, 2> watched{{{ConnectionNumber(display_), POLLIN, 0}, {wake_read_, POLLIN, 0}}};
      // A round trip made by a task can move events from the socket into Xlib's queue, where poll
      // would not see them; sleeping then would leave a requestor waiting. XPending also flushes
      // requests still in the output buffer.
      if (XPending(display_) == 0) ::poll(watched.data(), watched.size(), -1);
      char drained[64];
      // Draining loses no task: on_thread queues the task before it writes the byte, so a byte
      // read here has its task in the queue, and the next round runs it.
      while (::read(wake_read_, drained, sizeof(drained)) > 0) {
      }
    }
  }

  void run_tasks() {
    for (;;) {
      std::function<void()> task;
      {
        const std::lock_guard lock(tasks_mutex_);
        if (tasks_.empty()) return;
        // Moved out so that the lock is released before the task runs. A task can wait ten seconds
        // for a manager, and other threads must be able to queue theirs meanwhile.
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  // Runs the body on the clipboard thread and blocks until it is done; an exception from it
  // reaches the caller through the future. It must not be called from a body already on that
  // thread, which would wait for itself.
  template <typename Body>
  auto on_thread(Body body) -> decltype(body()) {
    std::packaged_task<decltype(body())()> task(std::move(body));
    auto result = task.get_future();
    {
      const std::lock_guard lock(tasks_mutex_);
      // The task can only be moved while std::function needs a copyable callable, so it is held by
      // reference to this stack frame, which result.get() keeps in place.
      tasks_.emplace_back([&task] { task(); });
    }
    const char wake = 1;
    (void)::write(wake_write_, &wake, 1);
    return result.get();
  }

  void handle_pending_events() {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      handle(event);
    }
  }

  // The one place where events change state, reached from the main loop, from read_sequence and
  // from wait_for. Types not listed, such as a SelectionNotify that comes too late, are dropped.
  void handle(const XEvent& event) {
    if (event.type == fixes_event_base_ + XFixesSelectionNotify) {
      // Ownership taken by this process is counted as well, so a count means any change and not
      // just those of others.
      ++sequence_;
    } else if (event.type == SelectionClear && event.xselectionclear.selection == clipboard_) {
      owning_ = false;
      // Frees the content as soon as another program owns the selection. Transfers under way go
      // on, because each holds its own copy.
      served_.clear();
    } else if (event.type == SelectionRequest) {
      answer(event.xselectionrequest);
    } else if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
      // The requestor deletes the property once it has read it, and that asks for the next piece;
      // deletions that belong to no transfer are ignored.
      send_next_increment(event.xproperty.window, event.xproperty.atom);
    }
  }

  // A reply too large for one property goes out in increments (ICCCM's
  // INCR): the requestor deletes the property to ask for the next piece,
  // and an empty piece ends the transfer.
  struct Transfer {
    Window requestor = None;
    Atom property = None;
    Atom type = None;
    int format = 8;
    // A copy apart from served_, so that new content or a lost selection does not cut a running
    // transfer short.
    std::shared_ptr<const std::string> data;
    std::size_t offset = 0;
    // Renewed with each piece; forget_stalled_transfers measures the stall from here.
    Clock::time_point last = Clock::now();
  };

  void start_transfer(Window requestor, Atom property, const ClipboardTarget& item) {
    forget_stalled_transfers();
    // Must come before the INCR property is written: the requestor may delete it at once, and a
    // deletion before the mask is set would never be reported, leaving the transfer stuck.
    XSelectInput(display_, requestor, PropertyChangeMask);
    // INCR carries the size in bytes as a hint for the requestor; the end is marked by the empty
    // piece, not by this number.
    const long size = static_cast<long>(item.data.size());
    XChangeProperty(display_, requestor, property, atom("INCR"), 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&size), 1);
    transfers_.push_back(Transfer{requestor, property, atom(item.type.c_str()), item.format,
                                  std::make_shared<const std::string>(item.data), 0, Clock::now()});
  }

  void send_next_increment(Window requestor, Atom property) {
    for (auto at = transfers_.begin(); at != transfers_.end(); ++at) {
      // Window and property together name a transfer, since one requestor can receive several
      // targets at once through MULTIPLE.
      if (at->requestor != requestor || at->property != property) continue;
      const std::size_t unit = unit_size(at->format);
      // Rounded down to whole units so no value is split. Data of 614400 bytes goes out as 262144,
      // 262144 and 90112 bytes, then as a piece of 0.
      const std::size_t piece = std::min(at->data->size() - at->offset, kIncrementBytes / unit * unit);
      XChangeProperty(display_, requestor, property, at->type, at->format, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(at->data->data() + at->offset),
                      static_cast<int>(piece / unit));
      XFlush(display_);
      at->offset += piece;
      at->last = Clock::now();
      // The empty piece has just been written and tells the requestor that the data is complete;
      // only now can the transfer be forgotten.
      if (piece == 0) {
        // Copied because erase invalidates the iterator. stop_watching has to run after the erase,
        // or it would find this very transfer and keep the mask.
        const Window done = at->requestor;
        transfers_.erase(at);
        stop_watching(done);
      }
      return;
    }
  }

  // A requestor that stopped asking (or went away) is not waited for.
  void forget_stalled_transfers() {
    const auto now = Clock::now();
    for (auto at = transfers_.begin(); at != transfers_.end();) {
      // Looks at the time since the last piece, so a slow but steady requestor is kept however
      // long its whole transfer takes.
      if (now - at->last < kTransferStall) {
        ++at;
        continue;
      }
      const Window stalled = at->requestor;
      at = transfers_.erase(at);
      stop_watching(stalled);
    }
  }

  void stop_watching(Window requestor) {
    // The event mask is one per window, so it stays while another transfer to the same requestor
    // still depends on its deletions.
    for (const auto& transfer : transfers_) {
      if (transfer.requestor == requestor) return;
    }
    XSelectInput(display_, requestor, NoEventMask);
    XFlush(display_);
  }

  // Handles events until `accept` takes one or the deadline passes.
  std::optional<XEvent> wait_for(const std::function<bool(const XEvent&)>& accept, Clock::duration limit) {
    // Fixed once, so unrelated events that arrive in between do not extend the wait.
    const auto deadline = Clock::now() + limit;
    for (;;) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (accept(event)) return event;
        // Requests from other programs are served here while a call waits. The clipboard manager
        // relies on this, as it asks for the content while hand_to_manager waits for its answer.
        handle(event);
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      // The cast cuts off fractions, so with 0.4 ms left the count is 0 and the wait ends.
      if (left.count() <= 0) return std::nullopt;
      // Only the X connection is watched. Tasks queued meanwhile stay in the queue with their wake
      // bytes in the pipe, so calls never run inside one another.
      pollfd connection{ConnectionNumber(display_), POLLIN, 0};
      ::poll(&connection, 1, static_cast<int>(left.count()));
    }
  }

  // The reply to XSync follows the events the server sent before it, so their notices are queued
  // and get counted. As a side effect requests are answered and a lost selection is noted.
  std::uint32_t read_sequence() {
    XSync(display_, False);
    handle_pending_events();
    return sequence_;
  }

  struct Property {
    Atom type = None;
    int format = 8;
    std::string data;
  };

  std::optional<Property> read_property(Atom property) {
    Property read;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The length is in units of four bytes and is large enough to take the property whole. True
    // deletes it after the read, which in an incremental transfer is the signal for the next
    // piece.
    if (XGetWindowProperty(display_, window_, property, 0, LONG_MAX / 4, True, AnyPropertyType, &read.type,
                           &read.format, &count, &after, &data) != Success) {
      return std::nullopt;
    }
    if (data != nullptr) {
      // The count is in units, not bytes: five atoms of format 32 make 40 bytes where long has 8.
      // Other code that divides by the unit relies on the same width.
      read.data.assign(reinterpret_cast<const char*>(data), count * unit_size(read.format));
      XFree(data);
    }
    return read;
  }

  // Keeps the two outcomes apart for take_snapshot, which has a message of its own for content
  // over the size limit.
  enum class NoReply { kRefused, kTooLarge };

  // The owner's reply to `target`, with large replies read in increments;
  // none when refused or late, or when beyond `budget` bytes.
  tl::expected<Property, NoReply> convert(Atom target, std::size_t budget) {
    const auto refused = tl::unexpected(NoReply::kRefused);
    const auto too_large = tl::unexpected(NoReply::kTooLarge);
    // One property serves each conversion in turn, which works because conversions never overlap
    // on this thread.
    const Atom property = atom("TARVO_CLIPBOARD_REPLY");
    // Clears what an earlier, abandoned conversion may have left, so that it is not read as the
    // answer to this one.
    XDeleteProperty(display_, window_, property);
    XConvertSelection(display_, clipboard_, target, property, window_, CurrentTime);
    auto notified = wait_for(
        [&](const XEvent& e) {
          // Comparing the target keeps a late answer to an earlier request from being taken for
          // this one.
          return e.type == SelectionNotify && e.xselection.requestor == window_ && e.xselection.target == target;
        },
        kReplyWait);
    // An owner that cannot supply the target answers with None for the property; silence for two
    // seconds is treated the same.
    if (!notified || notified->xselection.property == None) return refused;
    auto reply = read_property(property);
    if (!reply) return refused;
    if (reply->type != atom("INCR")) {
      if (reply->data.size() > budget) return too_large;
      return std::move(*reply);
    }
    // Deleting the INCR property asks for the first piece; an empty piece
    // ends the transfer.
    Property whole;
    for (;;) {
      // Only new values count, as reading a piece deletes the property and raises a notice too.
      // The notice for the INCR property itself came before SelectionNotify, so the first wait has
      // already passed it on.
      auto piece_ready = wait_for(
          [&](const XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.window == window_ && e.xproperty.atom == property &&
                   e.xproperty.state == PropertyNewValue;
          },
          kReplyWait);
      if (!piece_ready) return refused;
      auto piece = read_property(property);
      if (!piece) return refused;
      if (piece->data.empty()) return whole;
      whole.type = piece->type;
      whole.format = piece->format;
      // Tested before the piece is added, so the collected data never exceeds the budget.
      if (whole.data.size() + piece->data.size() > budget) {
        XDeleteProperty(display_, window_, property);
        return too_large;
      }
      whole.data += piece->data;
    }
  }

  tl::expected<ClipboardContent, std::string> take_snapshot() {
    ClipboardContent content;
    const Window owner = XGetSelectionOwner(display_, clipboard_);
    if (owner == None) return content;
    // The content is at hand, so it is copied directly instead of being requested from this same
    // thread.
    if (owner == window_) return served_;
    auto targets = convert(atom("TARGETS"), kClipboardByteLimit);
    if (!targets || targets->format != 32) return tl::unexpected(std::string(kClipboardNotPreserved));
    std::vector<Atom> listed;
    const auto* atoms = reinterpret_cast<const long*>(targets->data.data());
    // The atoms lie in the data as longs, so the number of bytes is divided by the size of long
    // and not by 4.
    for (std::size_t i = 0; i < targets->data.size() / sizeof(long); ++i) listed.push_back(static_cast<Atom>(atoms[i]));
    std::size_t total = 0;
    for (Atom target : listed) {
      char* name = XGetAtomName(display_, target);
      if (name == nullptr) return tl::unexpected(std::string(kClipboardNotPreserved));
      std::string target_name = name;
      XFree(name);
      bool bookkeeping = false;
      for (std::string_view skipped : kBookkeepingTargets) bookkeeping = bookkeeping || skipped == target_name;
      if (bookkeeping) continue;
      // Bookkeeping names are already skipped: 128 kept targets pass, and a 129th fails the
      // snapshot.
      if (content.size() == kClipboardTargetLimit) return tl::unexpected(std::string(kClipboardTargetLimitText));
      // Each target may use only what the others have left: after 60 MiB, 4 MiB remain, and a
      // reply of 5 MiB ends the snapshot as too large.
      auto reply = convert(target, kClipboardByteLimit - total);
      if (!reply) {
        // One target that fails drops the whole snapshot, because putting back a part would lose
        // formats without notice.
        return tl::unexpected(std::string(reply.error() == NoReply::kTooLarge ? kClipboardTooLarge : kClipboardNotPreserved));
      }
      total += reply->data.size();
      char* type_name = XGetAtomName(display_, reply->type);
      std::string type = type_name != nullptr ? type_name : "";
      if (type_name != nullptr) XFree(type_name);
      content.push_back(ClipboardTarget{std::move(target_name), std::move(type), reply->format, std::move(reply->data)});
    }
    return content;
  }

  tl::expected<void, std::string> own(ClipboardContent content) {
    served_ = std::move(content);
    XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
    // XSetSelectionOwner reports no result, so the server is asked who owns the selection now. If
    // it is not this window, answer refuses requests although served_ is filled.
    owning_ = XGetSelectionOwner(display_, clipboard_) == window_;
    XSync(display_, False);
    if (!owning_) return tl::unexpected(std::string("Cannot take over the clipboard"));
    return {};
  }

  // Offers every target to the clipboard manager (no property: save all)
  // and waits until it has copied them (it asks this thread for each) or
  // its time is up.
  void hand_to_manager() {
    const Atom save = atom("SAVE_TARGETS");
    // The wait below hands the manager's requests to answer, so the copy happens inside it. Its
    // outcome is not looked at: when time runs out, this process simply goes on serving the
    // content.
    XConvertSelection(display_, manager_, save, None, window_, CurrentTime);
    wait_for(
        [&](const XEvent& e) {
          return e.type == SelectionNotify && e.xselection.requestor == window_ && e.xselection.selection == manager_;
        },
        kManagerWait);
  }

  // Writes one target into the requestor's property; false when it has no
  // such target.
  bool write_target(Window requestor, Atom target, Atom property) {
    // The list is built from served_ on each request, so it matches the content of the moment,
    // with the three targets answered by this code in front.
    if (target == atom("TARGETS")) {
      std::vector<long> targets{static_cast<long>(atom("TARGETS")), static_cast<long>(atom("TIMESTAMP")),
                                static_cast<long>(atom("MULTIPLE"))};
      for (const auto& item : served_) targets.push_back(static_cast<long>(atom(item.target.c_str())));
      XChangeProperty(display_, requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(targets.data()), static_cast<int>(targets.size()));
      return true;
    }
    if (target == atom("TIMESTAMP")) {
      const long stamp = CurrentTime;
      XChangeProperty(display_, requestor, property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&stamp), 1);
      return true;
    }
    for (const auto& item : served_) {
      // Stored names are turned into atoms for the comparison; if a name occurs twice, the first
      // entry answers.
      if (atom(item.target.c_str()) != target) continue;
      // The smaller bound decides: with a request limit of 262076 bytes that one applies, and with
      // a larger limit it is 262144. Data of exactly the bound still goes out in one property.
      if (item.data.size() > std::min(serve_limit_, kIncrementBytes)) {
        start_transfer(requestor, property, item);
        // True means only that the transfer has begun; the rest follows from send_next_increment
        // as the requestor deletes the property.
        return true;
      }
      XChangeProperty(display_, requestor, property, atom(item.type.c_str()), item.format, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(item.data.data()),
                      static_cast<int>(item.data.size() / unit_size(item.format)));
      return true;
    }
    return false;
  }

  void answer(const XSelectionRequestEvent& request) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    // None is the refusal, and it stays unless a branch below has an answer, so a requestor hears
    // back even when this process owns nothing.
    reply.property = None;
    // Old clients may leave the property out; the ICCCM then has the target's name used as the
    // property.
    const Atom property = request.property != None ? request.property : request.target;
    if (owning_ && request.selection == clipboard_) {
      if (request.target == atom("MULTIPLE") && request.property != None) {
        answer_multiple(request.requestor, request.property);
        reply.property = request.property;
      } else if (write_target(request.requestor, request.target, property)) {
        reply.property = property;
      }
    }
    // Sent after the property is written, because the requestor reads it as soon as this event
    // arrives.
    XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(display_);
  }

  // MULTIPLE: the property lists (target, property) pairs; a pair that
  // cannot be answered gets None for its property.
  void answer_multiple(Window requestor, Atom pairs_property) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, requestor, pairs_property, 0, LONG_MAX / 4, False, AnyPropertyType, &type, &format,
                           &count, &after, &data) != Success || data == nullptr || format != 32) {
      if (data != nullptr) XFree(data);
      return;
    }
    // Copied into a vector so the answers can be marked in it before the list is written back.
    std::vector<long> pairs(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
    XFree(data);
    // Steps by pairs and leaves out a last entry without a partner: five atoms give two pairs. If
    // the second target is unknown, its property at index 3 becomes None while the first pair
    // stays as it was.
    for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
      if (!write_target(requestor, static_cast<Atom>(pairs[i]), static_cast<Atom>(pairs[i + 1]))) pairs[i + 1] = None;
    }
    // The changed list goes back under the same property and type, where the requestor looks up
    // which pairs were answered.
    XChangeProperty(display_, requestor, pairs_property, type, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(pairs.data()), static_cast<int>(pairs.size()));
  }

  std::jthread thread_;
  Display* display_ = nullptr;
  Window window_ = None;
  Atom clipboard_ = None;
  Atom manager_ = None;
  int fixes_event_base_ = 0;
  int wake_read_ = -1;
  int wake_write_ = -1;
  std::size_t serve_limit_ = 0;
  // Guards tasks_ alone, the one member that callers and the clipboard thread both change.
  std::mutex tasks_mutex_;
  std::deque<std::function<void()>> tasks_;
  // The clipboard thread's own state.
  std::uint32_t sequence_ = 0;
  // Filled by own and emptied when the selection is lost or cleared; it is what other programs
  // receive while owning_ is true.
  ClipboardContent served_;
  bool owning_ = false;
  std::vector<Transfer> transfers_;
};

}  // namespace

tl::expected<Clipboard*, std::string> Clipboard::shared() {
  static std::mutex mutex;
  // Three states: empty before the first call, an error after a failed start, or the running
  // clipboard. An error is kept and returned again, with no second attempt.
  static std::optional<tl::expected<ClipboardThread*, std::string>> clipboard;
  const std::lock_guard lock(mutex);
  // The lock is held during the start, so callers that arrive together wait for it and share a
  // single thread.
  if (!clipboard) clipboard = ClipboardThread::start();
  if (!*clipboard) return tl::unexpected(clipboard->error());
  return **clipboard;
}

}  // namespace tarvo::platform
