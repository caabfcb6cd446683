// clipboard_standin: another X client of the CLIPBOARD selection, for
// computer-use paste tests, in one of three modes.
//
//   clipboard_standin --own TEXT   takes CLIPBOARD with TEXT as UTF8_STRING and
//                                  text/plain;charset=utf-8 (and as image/png
//                                  the PNG signature, NUL bytes included,
//                                  followed by TEXT), prints "owned <window>"
//                                  and answers requests until killed
//   clipboard_standin --own TEXT N  the same with N more targets
//                                  "application/x-standin-<i>" holding i
//   clipboard_standin --manager    a clipboard manager: owns CLIPBOARD_MANAGER,
//                                  prints "manager <window>"; asked for SAVE_TARGETS it
//                                  copies every target of the clipboard's
//                                  owner, takes CLIPBOARD over with the copy
//                                  and answers, as real managers keep content
//                                  alive after its owner is gone
//   clipboard_standin --read TARGET  prints the clipboard's TARGET reply and
//                                  exits 0; exits 1 when there is none
//
// Replies larger than one property (INCR) are not handled: the tests' content
// is small.

#include <poll.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

struct Target {
  Atom target;
  Atom type;
  int format;
  std::string data;  // in Xlib's client form (longs for format 32)
};

constexpr char kPngSignature[] = "\x89PNG\r\n\x1a\n";

Display* display = nullptr;
Window window = None;

Atom atom(const char* name) { return XInternAtom(display, name, False); }

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

std::size_t unit_size(int format) { return format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8); }

bool bookkeeping(Atom target) {
  for (const char* name : {"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS", "DELETE"}) {
    if (target == atom(name)) return true;
  }
  return false;
}

// The next event, or nothing when none comes within `limit`.
std::optional<XEvent> next_event(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (XPending(display) == 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd connection{ConnectionNumber(display), POLLIN, 0};
    ::poll(&connection, 1, static_cast<int>(left.count()));
  }
  XEvent event;
  XNextEvent(display, &event);
  return event;
}

// The owner's reply to `target` of `selection`.
std::optional<Target> convert(Atom selection, Atom target) {
  const Atom property = atom("STANDIN_REPLY");
  XConvertSelection(display, selection, target, property, window, CurrentTime);
  for (;;) {
    auto event = next_event(std::chrono::seconds(5));
    if (!event) return std::nullopt;
    if (event->type != SelectionNotify || event->xselection.target != target) continue;
    if (event->xselection.property == None) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format, &count,
                           &after, &data) != Success) {
      return std::nullopt;
    }
    Target reply{target, type, format, std::string()};
    if (data != nullptr) {
      reply.data.assign(reinterpret_cast<const char*>(data), count * unit_size(format));
      XFree(data);
    }
    if (type == atom("INCR")) return std::nullopt;
    return reply;
  }
}

void answer(const XSelectionRequestEvent& request, const std::vector<Target>& content) {
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.requestor = request.requestor;
  reply.selection = request.selection;
  reply.target = request.target;
  reply.time = request.time;
  reply.property = None;
  const Atom property = request.property != None ? request.property : request.target;
  if (request.target == atom("TARGETS")) {
    std::vector<long> targets{static_cast<long>(atom("TARGETS"))};
    for (const auto& item : content) targets.push_back(static_cast<long>(item.target));
    XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(targets.data()), static_cast<int>(targets.size()));
    reply.property = property;
  } else {
    for (const auto& item : content) {
      if (item.target != request.target) continue;
      XChangeProperty(display, request.requestor, property, item.type, item.format,
                      PropModeReplace, reinterpret_cast<const unsigned char*>(item.data.data()),
                      static_cast<int>(item.data.size() / unit_size(item.format)));
      reply.property = property;
    }
  }
  XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  XFlush(display);
}

// Copies every target of the clipboard's owner.
std::vector<Target> copy_clipboard() {
  std::vector<Target> copy;
  auto targets = convert(atom("CLIPBOARD"), atom("TARGETS"));
  if (!targets || targets->format != 32) return copy;
  const auto* atoms = reinterpret_cast<const long*>(targets->data.data());
  for (std::size_t i = 0; i < targets->data.size() / sizeof(long); ++i) {
    const Atom target = static_cast<Atom>(atoms[i]);
    if (bookkeeping(target)) continue;
    if (auto reply = convert(atom("CLIPBOARD"), target)) copy.push_back(std::move(*reply));
  }
  return copy;
}

int serve(std::vector<Target> clipboard, bool manager) {
  for (;;) {
    auto event = next_event(std::chrono::hours(1));
    if (!event || event->type != SelectionRequest) continue;
    const XSelectionRequestEvent request = event->xselectionrequest;
    if (manager && request.selection == atom("CLIPBOARD_MANAGER") && request.target == atom("SAVE_TARGETS")) {
      clipboard = copy_clipboard();
      XSetSelectionOwner(display, atom("CLIPBOARD"), window, CurrentTime);
      XSelectionEvent reply{};
      reply.type = SelectionNotify;
      reply.requestor = request.requestor;
      reply.selection = request.selection;
      reply.target = request.target;
      reply.time = request.time;
      reply.property = request.property != None ? request.property : request.target;
      XChangeProperty(display, request.requestor, reply.property, atom("NULL"), 32, PropModeReplace, nullptr, 0);
      XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
      XFlush(display);
      continue;
    }
    answer(request, request.selection == atom("CLIPBOARD") ? clipboard : std::vector<Target>{});
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  display = XOpenDisplay(nullptr);
  if (display == nullptr) return 2;
  window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
  const std::string mode = argv[1];
  if (mode == "--read" && argc == 3) {
    auto reply = convert(atom("CLIPBOARD"), atom(argv[2]));
    if (!reply) return 1;
    std::fwrite(reply->data.data(), 1, reply->data.size(), stdout);
    std::fflush(stdout);
    return 0;
  }
  if (mode == "--own" && (argc == 3 || argc == 4)) {
    std::vector<Target> content;
    for (const char* name : {"UTF8_STRING", "text/plain;charset=utf-8"}) {
      content.push_back(Target{atom(name), atom(name), 8, argv[2]});
    }
    content.push_back(Target{atom("image/png"), atom("image/png"), 8, std::string(kPngSignature, 8) + argv[2]});
    const int more = argc == 4 ? std::atoi(argv[3]) : 0;
    for (int i = 0; i < more; ++i) {
      const Atom extra = atom(("application/x-standin-" + std::to_string(i)).c_str());
      content.push_back(Target{extra, extra, 8, std::to_string(i)});
    }
    XSetSelectionOwner(display, atom("CLIPBOARD"), window, CurrentTime);
    if (XGetSelectionOwner(display, atom("CLIPBOARD")) != window) return 1;
    say(("owned " + std::to_string(window)).c_str());
    return serve(std::move(content), false);
  }
  if (mode == "--manager") {
    XSetSelectionOwner(display, atom("CLIPBOARD_MANAGER"), window, CurrentTime);
    if (XGetSelectionOwner(display, atom("CLIPBOARD_MANAGER")) != window) return 1;
    say(("manager " + std::to_string(window)).c_str());
    return serve({}, true);
  }
  return 2;
}
