#include "platform/desktop/window_capture_x11.hpp"

#include "platform/desktop/windows_x11.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace tarvo::platform {
namespace {

struct ImageDestroy {
  void operator()(XImage* image) const { XDestroyImage(image); }
};
using ImagePtr = std::unique_ptr<XImage, ImageDestroy>;

CaptureStepError step_error(std::string step, std::string detail) { return {std::move(step), std::move(detail)}; }

// The child of the root window that holds `window`: the window manager's
// frame, or the window itself when it is not reparented.
Window frame_of(Display* display, Window window) {
  const Window root = DefaultRootWindow(display);
  Window current = window;
  for (int depth = 0; depth < 64; ++depth) {
    Window root_return = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, current, &root_return, &parent, &children, &count) == 0) return 0;
    if (children != nullptr) XFree(children);
    if (parent == root || parent == 0) return current;
    current = parent;
  }
  return 0;
}

std::optional<CaptureSize> frame_size(Display* display, Window frame) {
  const int before = x_error_count();
  Window root = 0;
  int x = 0;
  int y = 0;
  unsigned width = 0;
  unsigned height = 0;
  unsigned border = 0;
  unsigned depth = 0;
  // A read that waits for its reply: its error is counted when it returns.
  const bool read = XGetGeometry(display, frame, &root, &x, &y, &width, &height, &border, &depth) != 0;
  if (!read || x_error_count() != before) return std::nullopt;
  return CaptureSize{width, height};
}

// 32-bit pixels B, G, R, X in memory; an image of a pixmap carries no
// masks of its own, so those of the visual it was drawn with are taken.
bool packed_bgrx(const XImage* image, const Visual* visual) {
  const bool own_masks = image->red_mask != 0 || image->green_mask != 0 || image->blue_mask != 0;
  const unsigned long red = own_masks ? image->red_mask : visual->red_mask;
  const unsigned long green = own_masks ? image->green_mask : visual->green_mask;
  const unsigned long blue = own_masks ? image->blue_mask : visual->blue_mask;
  return image->bits_per_pixel == 32 && image->byte_order == LSBFirst && red == 0xff0000 && green == 0xff00 &&
         blue == 0xff;
}

tl::expected<RgbaPicture, CaptureStepError> picture_of(const XImage* image, const Visual* visual,
                                                       const CaptureSize& size) {
  if (!packed_bgrx(image, visual)) return tl::unexpected(step_error("readback stride", "invalid mapped texture"));
  return convert_readback(reinterpret_cast<const std::uint8_t*>(image->data),
                          static_cast<std::uint64_t>(image->bytes_per_line), size.width, size.height);
}

// The thread's shared segment, kept from one capture to the next so that a
// capture costs no new segment of its size; marked for removal at once, so
// it goes with the thread.
struct SharedSegment {
  int id = -1;
  char* address = nullptr;
  std::size_t size = 0;

  ~SharedSegment() { release(); }
  void release() {
    if (address != nullptr) ::shmdt(address);
    address = nullptr;
    id = -1;
    size = 0;
  }
  bool hold(std::size_t bytes) {
    if (address != nullptr && size >= bytes) return true;
    release();
    id = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* attached = ::shmat(id, nullptr, 0);
    ::shmctl(id, IPC_RMID, nullptr);
    if (attached == reinterpret_cast<void*>(-1)) {
      id = -1;
      return false;
    }
    address = static_cast<char*>(attached);
    size = bytes;
    return true;
  }
};

thread_local SharedSegment shared_segment;

// What is read: a drawable, the corner of the picture in it, and the visual
// and depth its pixels were drawn with.
struct PixelSource {
  Drawable drawable = 0;
  int x = 0;
  int y = 0;
  Visual* visual = nullptr;
  int depth = 0;
};

PixelSource window_source(Display* display, Window frame) {
  const int screen = DefaultScreen(display);
  return {frame, 0, 0, DefaultVisual(display, screen), DefaultDepth(display, screen)};
}

// MIT-SHM: the server writes the pixels straight into the shared segment.
std::optional<tl::expected<RgbaPicture, CaptureStepError>> grab_shared(Display* display, const PixelSource& source,
                                                                       const CaptureSize& size) {
  if (!XShmQueryExtension(display)) return std::nullopt;
  XShmSegmentInfo segment{};
  XImage* raw = XShmCreateImage(display, source.visual, static_cast<unsigned>(source.depth), ZPixmap, nullptr, &segment,
                                size.width, size.height);
  if (raw == nullptr) return std::nullopt;
  const std::size_t bytes = static_cast<std::size_t>(raw->bytes_per_line) * raw->height;
  if (!shared_segment.hold(bytes)) {
    XDestroyImage(raw);
    return std::nullopt;
  }
  segment.shmid = shared_segment.id;
  segment.shmaddr = raw->data = shared_segment.address;
  segment.readOnly = False;
  const int before = x_error_count();
  const bool attached = XShmAttach(display, &segment) != 0;
  XSync(display, False);
  std::optional<tl::expected<RgbaPicture, CaptureStepError>> result;
  if (attached && x_error_count() == before) {
    const bool grabbed = XShmGetImage(display, source.drawable, raw, source.x, source.y, AllPlanes) != 0;
    if (grabbed && x_error_count() == before) {
      result = picture_of(raw, source.visual, size);
    } else {
      result = tl::unexpected(step_error("XShmGetImage", "the X server refused the window's pixels"));
    }
    // The segment stays with the thread; the server's mapping goes at once.
    XShmDetach(display, &segment);
  }
  raw->data = nullptr;
  XDestroyImage(raw);
  return result;
}

tl::expected<RgbaPicture, CaptureStepError> grab_plain(Display* display, const PixelSource& source,
                                                       const CaptureSize& size) {
  const int before = x_error_count();
  const ImagePtr image(
      XGetImage(display, source.drawable, source.x, source.y, size.width, size.height, AllPlanes, ZPixmap));
  if (!image || x_error_count() != before) {
    return tl::unexpected(step_error("XGetImage", "the X server refused the window's pixels"));
  }
  return picture_of(image.get(), source.visual, size);
}

tl::expected<RgbaPicture, CaptureStepError> grab_pixels(Display* display, const PixelSource& source,
                                                        const CaptureSize& size) {
  auto shared = grab_shared(display, source, size);
  return shared ? std::move(*shared) : grab_plain(display, source, size);
}

struct RegionDestroy {
  void operator()(_XRegion* region) const { XDestroyRegion(region); }
};
using RegionPtr = std::unique_ptr<_XRegion, RegionDestroy>;

RegionPtr rectangle_region(int x, int y, unsigned width, unsigned height) {
  RegionPtr region(XCreateRegion());
  const auto clamp = [](long value) { return static_cast<short>(std::clamp<long>(value, -32768, 32767)); };
  XRectangle box{clamp(x), clamp(y), static_cast<unsigned short>(std::min(width, 65535u)),
                 static_cast<unsigned short>(std::min(height, 65535u))};
  XUnionRectWithRegion(&box, region.get(), region.get());
  return region;
}

// Where a frame is and what it is drawn with.
struct FrameFacts {
  int x = 0;  // the outer corner, border included, on the root window
  int y = 0;
  unsigned width = 0;
  unsigned height = 0;
  unsigned border = 0;
  Visual* visual = nullptr;
  int depth = 0;
};

std::optional<FrameFacts> frame_facts(Display* display, Window frame) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, frame, &attributes) == 0 || attributes.map_state != IsViewable) return std::nullopt;
  return FrameFacts{attributes.x,
                    attributes.y,
                    static_cast<unsigned>(attributes.width),
                    static_cast<unsigned>(attributes.height),
                    static_cast<unsigned>(attributes.border_width),
                    attributes.visual,
                    attributes.depth};
}

// The parts of the frame, in its own coordinates, that the screen does not
// show: under a window stacked above it, or off the screen. Nothing when
// the stacking cannot be read.
std::optional<RegionPtr> hidden_parts(Display* display, Window frame, const FrameFacts& facts) {
  const Window root = DefaultRootWindow(display);
  const int left = facts.x + static_cast<int>(facts.border);
  const int top = facts.y + static_cast<int>(facts.border);
  RegionPtr shown = rectangle_region(0, 0, facts.width, facts.height);
  const int screen = DefaultScreen(display);
  RegionPtr on_screen = rectangle_region(-left, -top, static_cast<unsigned>(DisplayWidth(display, screen)),
                                         static_cast<unsigned>(DisplayHeight(display, screen)));
  XIntersectRegion(shown.get(), on_screen.get(), shown.get());

  Window root_return = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, root, &root_return, &parent, &children, &count) == 0) return std::nullopt;
  const std::unique_ptr<Window, int (*)(void*)> held(children, XFree);
  // Children come bottom first: those after the frame are above it.
  const Window* at = std::find(children, children + count, frame);
  if (at == children + count) return std::nullopt;
  for (const Window* above = at + 1; above < children + count; ++above) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, *above, &attributes) == 0) continue;  // gone in between
    if (attributes.map_state != IsViewable || attributes.c_class != InputOutput) continue;
    const unsigned side = 2 * static_cast<unsigned>(attributes.border_width);
    RegionPtr cover = rectangle_region(attributes.x - left, attributes.y - top,
                                       static_cast<unsigned>(attributes.width) + side,
                                       static_cast<unsigned>(attributes.height) + side);
    XSubtractRegion(shown.get(), cover.get(), shown.get());
  }
  RegionPtr hidden = rectangle_region(0, 0, facts.width, facts.height);
  XSubtractRegion(hidden.get(), shown.get(), hidden.get());
  return hidden;
}

bool region_empty(_XRegion* region) { return XEmptyRegion(region) != 0; }

// A compositing manager redirects every window already and keeps each one's
// pixmap whole.
bool compositing_manager_running(Display* display) {
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
  return XGetSelectionOwner(display, XInternAtom(display, name.c_str(), False)) != None;
}

constexpr auto kRepaintWait = std::chrono::milliseconds(2000);

// Waits until the program has drawn every part of `hidden` into the
// window's own pixmap: the parts the screen did not show hold nothing of the
// window when the pixmap is made, and the window draws them once it is told
// they are exposed. Damage reports each drawing; false at the deadline.
bool wait_for_repaint(Display* display, Damage damage, int damage_event, _XRegion* hidden) {
  const auto deadline = std::chrono::steady_clock::now() + kRepaintWait;
  RegionPtr left(XCreateRegion());
  XUnionRegion(hidden, left.get(), left.get());
  while (!region_empty(left.get())) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != damage_event + XDamageNotify) continue;
      const auto& notify = *reinterpret_cast<const XDamageNotifyEvent*>(&event);
      if (notify.damage != damage) continue;
      RegionPtr drawn = rectangle_region(notify.area.x, notify.area.y, notify.area.width, notify.area.height);
      XSubtractRegion(left.get(), drawn.get(), left.get());
    }
    if (region_empty(left.get())) break;
    const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (remaining.count() <= 0) return false;
    pollfd wait{ConnectionNumber(display), POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(remaining.count()) + 1) < 0 && errno != EINTR) return false;
  }
  return true;
}

// The frame read from its own pixmap (XCompositeRedirectWindow), which
// holds all of it whatever covers it on the screen; nothing when the server
// offers no Composite or Damage, and the frame is then read as the screen
// shows it.
std::optional<tl::expected<RgbaPicture, CaptureStepError>> grab_redirected(Display* display, Window frame,
                                                                           const FrameFacts& facts, _XRegion* hidden,
                                                                           const CaptureSize& size) {
  int event_base = 0;
  int error_base = 0;
  if (!XCompositeQueryExtension(display, &event_base, &error_base)) return std::nullopt;
  int major = 0;
  int minor = 2;
  if (!XCompositeQueryVersion(display, &major, &minor) || (major == 0 && minor < 2)) return std::nullopt;
  int damage_event = 0;
  if (!XDamageQueryExtension(display, &damage_event, &error_base)) return std::nullopt;
  const bool whole_already = compositing_manager_running(display);

  const int before = x_error_count();
  // Damage first: no drawing that answers the redirect goes unseen.
  const Damage damage = XDamageCreate(display, frame, XDamageReportRawRectangles);
  XCompositeRedirectWindow(display, frame, CompositeRedirectAutomatic);
  XSync(display, False);
  struct Undo {
    Display* display;
    Window frame;
    Damage damage;
    ~Undo() {
      XCompositeUnredirectWindow(display, frame, CompositeRedirectAutomatic);
      XDamageDestroy(display, damage);
      XSync(display, False);
    }
  } undo{display, frame, damage};
  if (x_error_count() != before) {
    return tl::unexpected(step_error("StartCapture", "the X server refused to redirect the window"));
  }
  if (!whole_already && !wait_for_repaint(display, damage, damage_event, hidden)) {
    return tl::unexpected(step_error("TryGetNextFrame", "no frame arrived within 2000 ms"));
  }
  const Pixmap pixmap = XCompositeNameWindowPixmap(display, frame);
  XSync(display, False);
  if (pixmap == None || x_error_count() != before) {
    return tl::unexpected(step_error("frame surface", "the X server gave no pixmap of the window"));
  }
  // The pixmap holds the border too; the picture starts inside it.
  const PixelSource source{pixmap, static_cast<int>(facts.border), static_cast<int>(facts.border), facts.visual,
                           facts.depth};
  auto picture = grab_pixels(display, source, size);
  XFreePixmap(display, pixmap);
  return picture;
}

}  // namespace

bool capture_size_fits(std::int64_t width, std::int64_t height) {
  return width >= 1 && height >= 1 && width <= kMaxCaptureSide && height <= kMaxCaptureSide &&
         static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) <= kMaxCapturePixels;
}

tl::expected<WindowCapturer, CaptureStepError> WindowCapturer::open() {
  auto connection = XConnection::open();
  if (!connection) return tl::unexpected(step_error("CreateForWindow", "cannot open the X display"));
  return WindowCapturer(std::move(*connection));
}

tl::expected<CaptureItem, CaptureStepError> WindowCapturer::item_for(unsigned long window) {
  Display* display = static_cast<Display*>(connection_.display());
  const Window frame = frame_of(display, window);
  if (frame == 0) return tl::unexpected(step_error("CreateForWindow", "the window is gone"));
  const auto size = frame_size(display, frame);
  if (!size) return tl::unexpected(step_error("capture item size", "the window is gone"));
  if (!capture_size_fits(size->width, size->height)) {
    return tl::unexpected(step_error("capture item size", "invalid window dimensions"));
  }
  return CaptureItem{frame, *size};
}

tl::expected<RgbaPicture, CaptureStepError> WindowCapturer::grab(const CaptureItem& item) {
  // The budget holds before any buffer is made, whatever the caller passes.
  if (!capture_size_fits(item.size.width, item.size.height)) {
    return tl::unexpected(step_error("capture item size", "invalid window dimensions"));
  }
  Display* display = static_cast<Display*>(connection_.display());
  const auto now = frame_size(display, item.frame);
  if (!now) return tl::unexpected(step_error("frame content size", "the window is gone"));
  if (now->width != item.size.width || now->height != item.size.height) {
    return tl::unexpected(step_error("frame content size", "window resized during capture"));
  }
  // A frame the screen shows only in part is read from its own pixmap.
  std::optional<tl::expected<RgbaPicture, CaptureStepError>> redirected;
  if (const auto facts = frame_facts(display, item.frame)) {
    if (auto hidden = hidden_parts(display, item.frame, *facts); hidden && !region_empty(hidden->get())) {
      redirected = grab_redirected(display, item.frame, *facts, hidden->get(), item.size);
    }
  }
  auto picture = redirected ? std::move(*redirected) : grab_pixels(display, window_source(display, item.frame), item.size);
  // A window that changed size while it was read gives a refused read, or
  // pixels of the old size: both are a resize.
  const auto after = frame_size(display, item.frame);
  if (!after || after->width != item.size.width || after->height != item.size.height) {
    return tl::unexpected(step_error("frame content size", "window resized during capture"));
  }
  return picture;
}

tl::expected<RgbaPicture, CaptureStepError> convert_readback(const std::uint8_t* data, std::uint64_t row_pitch,
                                                             std::uint32_t width, std::uint32_t height) {
  const std::uint64_t bytes = static_cast<std::uint64_t>(width) * 4 * height;
  if (bytes > kMaxCaptureBytes) return tl::unexpected(step_error("readback size", "window exceeds capture budget"));
  if (data == nullptr || row_pitch < static_cast<std::uint64_t>(width) * 4) {
    return tl::unexpected(step_error("readback stride", "invalid mapped texture"));
  }
  RgbaPicture picture{width, height, std::vector<std::uint8_t>(bytes)};
  std::uint8_t* out = picture.pixels.data();
  for (std::uint32_t row = 0; row < height; ++row) {
    const std::uint8_t* in = data + row * row_pitch;
    for (std::uint32_t column = 0; column < width; ++column, in += 4, out += 4) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
      out[3] = 255;
    }
  }
  return picture;
}

}  // namespace tarvo::platform
