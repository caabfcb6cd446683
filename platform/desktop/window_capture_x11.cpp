#include "platform/desktop/window_capture_x11.hpp"

#include "platform/desktop/windows_x11.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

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

bool packed_bgrx(const XImage* image) {
  return image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xff0000 &&
         image->green_mask == 0xff00 && image->blue_mask == 0xff;
}

tl::expected<RgbaPicture, CaptureStepError> picture_of(const XImage* image, const CaptureSize& size) {
  if (!packed_bgrx(image)) return tl::unexpected(step_error("readback stride", "invalid mapped texture"));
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

// MIT-SHM: the server writes the pixels straight into the shared segment.
std::optional<tl::expected<RgbaPicture, CaptureStepError>> grab_shared(Display* display, Window frame,
                                                                       const CaptureSize& size) {
  if (!XShmQueryExtension(display)) return std::nullopt;
  const int screen = DefaultScreen(display);
  XShmSegmentInfo segment{};
  XImage* raw = XShmCreateImage(display, DefaultVisual(display, screen), static_cast<unsigned>(DefaultDepth(display, screen)),
                                ZPixmap, nullptr, &segment, size.width, size.height);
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
    const bool grabbed = XShmGetImage(display, frame, raw, 0, 0, AllPlanes) != 0;
    if (grabbed && x_error_count() == before) {
      result = picture_of(raw, size);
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

tl::expected<RgbaPicture, CaptureStepError> grab_plain(Display* display, Window frame, const CaptureSize& size) {
  const int before = x_error_count();
  const ImagePtr image(XGetImage(display, frame, 0, 0, size.width, size.height, AllPlanes, ZPixmap));
  if (!image || x_error_count() != before) {
    return tl::unexpected(step_error("XGetImage", "the X server refused the window's pixels"));
  }
  return picture_of(image.get(), size);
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
  auto shared = grab_shared(display, item.frame, item.size);
  auto picture = shared ? std::move(*shared) : grab_plain(display, item.frame, item.size);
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
