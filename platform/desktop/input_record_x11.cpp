#include "platform/desktop/input_record.hpp"

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/XI.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XIproto.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/record.h>
#include <X11/extensions/xtestproto.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <charconv>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

namespace tarvo::platform {
namespace {

constexpr std::uint8_t kDeviceBits = 0x7f;

int ignore_x_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

struct InputRecord::State {
  Display* control = nullptr;  // context set-up, queries, XTest, disabling
  Display* data = nullptr;     // the blocking enable
  XRecordContext context = 0;
  int xi_event_base = 0;
  int xtest_opcode = 0;
  // Whether the X client that sent the latest XTest input is the service's:
  // the server turns each such request into its events before it reads the
  // next request of any client, so the core XTEST events that follow are
  // that client's.
  bool own_injection = false;
  // The clients that sent a marker, by resource id base, until they
  // disconnect (an id base is only reused after that).
  std::set<XID> own_clients;
  std::string marker_prefix;
  std::mutex control_mutex;  // run's device look-ups and stop() share `control`
  // A master repeats what its slaves send, so only slave events count.
  enum class Source { kMaster, kService, kUser };
  std::map<std::uint8_t, Source> sources;
  std::atomic<bool> stopping{false};
  // Signalled by stop(): run() waits on it beside the data connection, so a
  // stop that comes before the context is enabled is never missed.
  int stop_event = -1;
  const std::function<void(const RecordedInput&)>* on_event = nullptr;
  const std::function<void()>* on_started = nullptr;

  ~State() {
    if (stop_event >= 0) ::close(stop_event);
    if (control != nullptr && context != 0) XRecordFreeContext(control, context);
    if (data != nullptr) XCloseDisplay(data);
    if (control != nullptr) XCloseDisplay(control);
  }

  // Who sent through device `id`; devices are listed again when an unknown
  // id shows (a device plugged in, a master created).
  Source source_of(std::uint8_t id) {
    std::lock_guard lock(control_mutex);
    if (auto found = sources.find(id); found != sources.end()) return found->second;
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(control, XIAllDevices, &count);
    sources.clear();
    for (int i = 0; i < count; ++i) {
      const std::string name = devices[i].name ? devices[i].name : "";
      Source source = Source::kUser;
      if (devices[i].use == XIMasterKeyboard || devices[i].use == XIMasterPointer) {
        source = Source::kMaster;
      } else if (name.rfind("Virtual core XTEST", 0) == 0) {
        source = Source::kService;
      }
      sources[static_cast<std::uint8_t>(devices[i].deviceid)] = source;
    }
    if (devices != nullptr) XIFreeDeviceInfo(devices);
    const auto found = sources.find(id);
    return found == sources.end() ? Source::kUser : found->second;
  }

  // The marker in a QueryExtension request, if its name starts with the
  // prefix: the number after ":" (0 for none).
  std::optional<std::uint64_t> marker_in(const XRecordInterceptData& record) const {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(record.data);
    const std::size_t size = static_cast<std::size_t>(record.data_len) * 4;
    if (size < 8) return std::nullopt;
    // In the recorded client's byte order, which is ours unless swapped.
    std::uint16_t length = 0;
    std::memcpy(&length, bytes + 4, sizeof length);
    if (record.client_swapped) length = static_cast<std::uint16_t>((length >> 8) | (length << 8));
    if (std::size_t{length} > size - 8) return std::nullopt;
    const std::string_view name(reinterpret_cast<const char*>(bytes + 8), length);
    if (!name.starts_with(marker_prefix)) return std::nullopt;
    const std::string_view rest = name.substr(marker_prefix.size());
    std::uint64_t number = 0;
    if (rest.size() > 1 && rest[0] == ':') {
      const auto [end, error] = std::from_chars(rest.data() + 1, rest.data() + rest.size(), number);
      if (error != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
    } else if (!rest.empty()) {
      return std::nullopt;
    }
    return number;
  }

  void report(const RecordedInput& input) {
    if (on_event != nullptr) (*on_event)(input);
  }

  static void intercept(XPointer closure, XRecordInterceptData* record) {
    auto* state = reinterpret_cast<State*>(closure);
    if (record->category == XRecordStartOfData && state->on_started != nullptr && *state->on_started) {
      (*state->on_started)();
    }
    if (record->category == XRecordClientDied) state->own_clients.erase(record->id_base);
    if (record->category == XRecordFromClient && record->data_len >= 1) {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(record->data);
      if (bytes[0] == state->xtest_opcode && bytes[1] == X_XTestFakeInput) {
        state->own_injection = state->own_clients.contains(record->id_base);
      } else if (bytes[0] == X_QueryExtension) {
        if (const auto marker = state->marker_in(*record)) {
          state->own_clients.insert(record->id_base);
          if (*marker != 0) state->report(RecordedInput{.kind = RecordedInput::Kind::kMarker, .marker = *marker});
        }
      }
    }
    if (record->category == XRecordFromServer && record->data_len * 4 >= 32) {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(record->data);
      const int type = bytes[0] & 0x7f;
      const int offset = type - state->xi_event_base;
      RecordedInput input;
      bool known = true;
      switch (offset) {
        case XI_DeviceKeyPress: input.kind = RecordedInput::Kind::kKeyDown; break;
        case XI_DeviceKeyRelease: input.kind = RecordedInput::Kind::kKeyUp; break;
        case XI_DeviceButtonPress: input.kind = RecordedInput::Kind::kButtonDown; break;
        case XI_DeviceButtonRelease: input.kind = RecordedInput::Kind::kButtonUp; break;
        case XI_DeviceMotionNotify: input.kind = RecordedInput::Kind::kMotion; break;
        default: known = false;
      }
      const Source source = known ? state->source_of(bytes[31] & kDeviceBits) : Source::kMaster;
      if (source != Source::kMaster) {
        input.code = bytes[1];
        input.injected = source == Source::kService && state->own_injection;
        state->report(input);
      }
    }
    XRecordFreeData(record);
  }
};

InputRecord::InputRecord(std::unique_ptr<State> state) : state_(std::move(state)) {}
InputRecord::~InputRecord() = default;

tl::expected<std::unique_ptr<InputRecord>, std::string> InputRecord::open(std::string marker_prefix) {
  if (marker_prefix.empty()) return tl::unexpected(std::string("an input record needs a marker prefix"));
  XInitThreads();
  XSetErrorHandler(ignore_x_error);
  auto state = std::make_unique<State>();
  state->marker_prefix = std::move(marker_prefix);
  state->stop_event = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state->stop_event < 0) return tl::unexpected(std::string("cannot create the stop signal"));
  state->control = XOpenDisplay(nullptr);
  state->data = XOpenDisplay(nullptr);
  if (state->control == nullptr || state->data == nullptr) return tl::unexpected(std::string("cannot open the X display"));
  int major = 0;
  int minor = 0;
  int opcode = 0;
  int error_base = 0;
  if (!XRecordQueryVersion(state->control, &major, &minor)) return tl::unexpected(std::string("the X server lacks RECORD"));
  if (!XQueryExtension(state->control, "XInputExtension", &opcode, &state->xi_event_base, &error_base)) {
    return tl::unexpected(std::string("the X server lacks XInput"));
  }
  int xi_major = 2;
  int xi_minor = 0;
  if (XIQueryVersion(state->control, &xi_major, &xi_minor) != Success) {
    return tl::unexpected(std::string("the X server lacks XInput 2"));
  }
  int event_base = 0;
  if (!XTestQueryExtension(state->control, &event_base, &error_base, &major, &minor) ||
      !XQueryExtension(state->control, "XTEST", &state->xtest_opcode, &event_base, &error_base)) {
    return tl::unexpected(std::string("the X server lacks XTest"));
  }
  // The XInput 1 device events only: their device id tells the source; the
  // core copies of the same events would count twice.
  XRecordRange* range = XRecordAllocRange();
  if (range == nullptr) return tl::unexpected(std::string("cannot allocate a RECORD range"));
  range->device_events.first = static_cast<unsigned char>(state->xi_event_base + XI_DeviceKeyPress);
  range->device_events.last = static_cast<unsigned char>(state->xi_event_base + XI_DeviceMotionNotify);
  // And every client's XTest input requests, to know whose the core XTEST
  // events are, its markers and its end.
  range->ext_requests.ext_major.first = static_cast<unsigned char>(state->xtest_opcode);
  range->ext_requests.ext_major.last = static_cast<unsigned char>(state->xtest_opcode);
  range->ext_requests.ext_minor.first = X_XTestFakeInput;
  range->ext_requests.ext_minor.last = X_XTestFakeInput;
  range->core_requests.first = X_QueryExtension;
  range->core_requests.last = X_QueryExtension;
  range->client_died = True;
  XRecordClientSpec clients = XRecordAllClients;
  state->context = XRecordCreateContext(state->control, 0, &clients, 1, &range, 1);
  XFree(range);
  if (state->context == 0) return tl::unexpected(std::string("cannot create a RECORD context"));
  XSync(state->control, False);
  return std::unique_ptr<InputRecord>(new InputRecord(std::move(state)));
}

tl::expected<void, std::string> InputRecord::run(const std::function<void(const RecordedInput&)>& on_event,
                                                 const std::function<void()>& on_started) {
  state_->on_event = &on_event;
  state_->on_started = &on_started;
  if (state_->stopping.load()) return {};
  if (!XRecordEnableContextAsync(state_->data, state_->context, &State::intercept,
                                 reinterpret_cast<XPointer>(state_.get()))) {
    return tl::unexpected(std::string("cannot enable the RECORD context"));
  }
  XFlush(state_->data);
  pollfd waits[2] = {{ConnectionNumber(state_->data), POLLIN, 0}, {state_->stop_event, POLLIN, 0}};
  tl::expected<void, std::string> result;
  while (!state_->stopping.load()) {
    XRecordProcessReplies(state_->data);
    // Nothing is selected on this connection; any event is dropped.
    while (XPending(state_->data) > 0) {
      XEvent event;
      XNextEvent(state_->data, &event);
    }
    const int ready = ::poll(waits, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (waits[0].revents & (POLLERR | POLLHUP)) != 0) {
      result = tl::unexpected(std::string("the X connection of the RECORD context ended"));
      break;
    }
  }
  {
    std::lock_guard lock(state_->control_mutex);
    XRecordDisableContext(state_->control, state_->context);
    XSync(state_->control, False);
  }
  // The caller's handlers end with this call; what the data connection
  // still holds is read when it closes, and dropped.
  state_->on_event = nullptr;
  state_->on_started = nullptr;
  return result;
}

void InputRecord::stop() {
  state_->stopping.store(true);
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(state_->stop_event, &one, sizeof one);
}

HeldInput InputRecord::held_now() {
  HeldInput held;
  std::lock_guard lock(state_->control_mutex);
  char keys[32] = {};
  XQueryKeymap(state_->control, keys);
  for (int code = 0; code < 256; ++code) held.keys[static_cast<std::size_t>(code)] = (keys[code / 8] >> (code % 8)) & 1;
  Window root = 0;
  Window child = 0;
  int x = 0;
  int y = 0;
  unsigned int mask = 0;
  XQueryPointer(state_->control, DefaultRootWindow(state_->control), &root, &child, &x, &y, &x, &y, &mask);
  held.buttons[1] = mask & Button1Mask;
  held.buttons[2] = mask & Button2Mask;
  held.buttons[3] = mask & Button3Mask;
  return held;
}

void InputRecord::release(const HeldInput& release) {
  std::lock_guard lock(state_->control_mutex);
  for (unsigned code = 8; code < 256; ++code) {
    if (release.keys[code]) XTestFakeKeyEvent(state_->control, code, False, CurrentTime);
  }
  for (unsigned button = 1; button < release.buttons.size(); ++button) {
    if (release.buttons[button]) XTestFakeButtonEvent(state_->control, button, False, CurrentTime);
  }
  XSync(state_->control, False);
}

}  // namespace tarvo::platform
