/*
 * Finds the monitor under a rectangle's centre through Xlib and XRandR, reads its pixels from the
 * root window and encodes them as PNG with libpng. A capture runs in a fixed order: open a
 * display, list the monitors, clip the chosen one to the root window, fetch the image, turn it
 * into packed RGBA and encode it. Both public functions open their own connection and close it on
 * return, so calls share no state here. Failures before encoding become capture errors, and
 * libpng's message becomes an encode error.
 */
#include "platform/capture/screen_capture.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <png.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

namespace tarvo::platform {

namespace {

struct Rect {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;

  // Half-open on both axes, so monitors side by side never both claim a point: with one at x 0 and
  // width 1920 and the next at x 1920, the point 1920 belongs to the second alone. A rectangle of
  // zero size holds nothing.
  bool holds(std::int64_t px, std::int64_t py) const {
    return px >= x && px < x + width && py >= y && py < y + height;
  }
  // Rectangles that do not overlap give a zero width or height, never a negative one, which
  // callers test for. A monitor at x 1800 and 200 wide, cut by a root 1920 wide, leaves x 1800 and
  // width 120.
  Rect intersect(const Rect& other) const {
    const std::int64_t left = std::max(x, other.x);
    const std::int64_t top = std::max(y, other.y);
    const std::int64_t right = std::min(x + width, other.x + other.width);
    const std::int64_t bottom = std::min(y + height, other.y + other.height);
    return Rect{left, top, std::max<std::int64_t>(0, right - left), std::max<std::int64_t>(0, bottom - top)};
  }
};

// unique_ptr skips its deleter for a null pointer, so a failed XOpenDisplay never reaches
// XCloseDisplay.
struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

// XDestroyImage frees the pixel data along with the structure, so nothing may point into
// image->data afterwards.
struct ImageDestroyer {
  void operator()(XImage* image) const { XDestroyImage(image); }
};

ScreenCaptureError capture_failed(std::string_view detail) { return ScreenCaptureError::capture(std::string(detail)); }

// The logical pixels of a desktop at 100 %.
constexpr double kReferenceDpi = 96;
// Keeps the divisor of the logical sizes above zero when the resource holds 0 or a negative dpi.
constexpr float kMinimumScale = 0.01F;

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The value of "Xft.dpi" in the server's resource string (the
// RESOURCE_MANAGER property xrdb writes: one "name:\tvalue" a line), the
// resource desktops set to scale their programs.
std::optional<double> resource_dpi(const char* resources) {
  if (resources == nullptr) return std::nullopt;
  std::string_view rest(resources);
  std::optional<double> dpi;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    // The last line may lack a newline; dropping all that remains then ends the loop.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || trim_blanks(line.substr(0, colon)) != "Xft.dpi") continue;
    const std::string_view value = trim_blanks(line.substr(colon + 1));
    double parsed = 0;
    // The whole value must be a number: "96" counts, "96dpi" does not. from_chars also accepts
    // "inf" and "nan", hence the finite check below. An unusable later line clears a good earlier
    // one.
    const auto [at, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    // A later line overrides an earlier one, as in the resource database.
    dpi = (error == std::errc() && at == value.data() + value.size() && std::isfinite(parsed))
              ? std::optional<double>(parsed)
              : std::nullopt;
  }
  return dpi;
}

// One scale serves all monitors, since the resource string belongs to the display: 144 dpi gives
// 1.5.
float monitor_scale(Display* display) {
  const auto dpi = resource_dpi(XResourceManagerString(display));
  if (!dpi) return 1;
  return std::max(static_cast<float>(*dpi / kReferenceDpi), kMinimumScale);
}

// The monitors XRandR lists; without the extension, the whole screen.
std::vector<Rect> list_monitors(Display* display) {
  const Window root = DefaultRootWindow(display);
  std::vector<Rect> monitors;
  int event_base = 0;
  int error_base = 0;
  if (XRRQueryExtension(display, &event_base, &error_base)) {
    int count = 0;
    // True asks for active monitors only. A null result leaves the list empty rather than falling
    // back to the whole screen, so callers see no monitor.
    XRRMonitorInfo* info = XRRGetMonitors(display, root, True, &count);
    for (int i = 0; info != nullptr && i < count; ++i) {
      monitors.push_back(Rect{info[i].x, info[i].y, info[i].width, info[i].height});
    }
    if (info != nullptr) XRRFreeMonitors(info);
    return monitors;
  }
  const int screen = DefaultScreen(display);
  monitors.push_back(Rect{0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)});
  return monitors;
}

// The shift that brings a colour mask's lowest bit to bit 0, and the mask's
// width in bits.
struct Channel {
  int shift = 0;
  int bits = 0;
};

Channel channel_of(unsigned long mask) {
  Channel channel;
  // Without this return the first loop would never end, as a zero mask has no set bit to find.
  if (mask == 0) return channel;
  // Mask 0xf800, for example, ends with shift 11 and 5 bits.
  while ((mask & 1) == 0) {
    mask >>= 1;
    ++channel.shift;
  }
  while ((mask & 1) != 0) {
    mask >>= 1;
    ++channel.bits;
  }
  return channel;
}

// Stretches a channel of any width to 0..255 so that its maximum becomes exactly 255: with 5 bits,
// 31 gives 255 and 16 gives 131. The zero-bits check also avoids a division by zero.
std::uint8_t scale_to_byte(unsigned long pixel, unsigned long mask, Channel channel) {
  if (channel.bits == 0) return 0;
  const unsigned long value = (pixel & mask) >> channel.shift;
  const unsigned long max = (1ul << channel.bits) - 1;
  return static_cast<std::uint8_t>(value * 255 / max);
}

std::vector<std::uint8_t> image_rgba(XImage* image) {
  const auto width = static_cast<std::size_t>(image->width);
  const auto height = static_cast<std::size_t>(image->height);
  std::vector<std::uint8_t> rgba(width * height * 4);
  const Channel red = channel_of(image->red_mask);
  const Channel green = channel_of(image->green_mask);
  const Channel blue = channel_of(image->blue_mask);
  // The common true-colour layout is copied byte by byte; anything else goes
  // through the server's own pixel reader.
  const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xff0000 &&
                      image->green_mask == 0xff00 && image->blue_mask == 0xff;
  for (std::size_t row = 0; row < height; ++row) {
    std::uint8_t* out = rgba.data() + row * width * 4;
    // Rows step by bytes_per_line, not width * 4, because X may pad each one.
    const auto* in = reinterpret_cast<const std::uint8_t*>(image->data) + row * image->bytes_per_line;
    for (std::size_t column = 0; column < width; ++column, out += 4) {
      if (direct) {
        // Stored lowest byte first, pixel 0x00112233 lies in memory as 33 22 11 00, so red is at
        // offset 2 and blue at 0.
        out[0] = in[column * 4 + 2];
        out[1] = in[column * 4 + 1];
        out[2] = in[column * 4];
      } else {
        const unsigned long pixel = XGetPixel(image, static_cast<int>(column), static_cast<int>(row));
        out[0] = scale_to_byte(pixel, image->red_mask, red);
        out[1] = scale_to_byte(pixel, image->green_mask, green);
        out[2] = scale_to_byte(pixel, image->blue_mask, blue);
      }
      // The root image's spare byte is not alpha, so every pixel is written as opaque.
      out[3] = 255;
    }
  }
  return rgba;
}

// The encoder's own text on failure.
tl::expected<std::vector<std::uint8_t>, std::string> write_png(const std::vector<std::uint8_t>& rgba,
                                                               std::uint32_t width, std::uint32_t height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With no output buffer libpng runs the encoding just to count its bytes, so the image is
  // compressed twice. Row stride 0 means tightly packed rows, as image_rgba makes them.
  if (!png_image_write_get_memory_size(image, size, 0, rgba.data(), 0, nullptr)) {
    const std::string message = image.message;
    png_image_free(&image);
    return tl::unexpected(message);
  }
  std::vector<std::uint8_t> png(size);
  if (!png_image_write_to_memory(&image, png.data(), &size, 0, rgba.data(), 0, nullptr)) {
    const std::string message = image.message;
    png_image_free(&image);
    return tl::unexpected(message);
  }
  // The second call sets size to the bytes really written.
  png.resize(size);
  return png;
}

}  // namespace

bool has_any_display() {
  const DisplayHandle display(XOpenDisplay(nullptr));
  if (!display) return false;
  return !list_monitors(display.get()).empty();
}

std::string ScreenCaptureError::message() const {
  return std::string(kind_ == Kind::Capture ? kCaptureFailed : kPngEncodeFailed) + detail_;
}

tl::expected<MonitorCapture, ScreenCaptureError> capture_region_png(std::int32_t x, std::int32_t y,
                                                                    std::uint32_t width, std::uint32_t height) {
  const DisplayHandle display(XOpenDisplay(nullptr));
  if (!display) return tl::unexpected(capture_failed("cannot open the X display"));
  // In 64 bits: a corner near the edge of the 32-bit range plus half the
  // size must land off every monitor, not wrap around onto one.
  const std::int64_t centre_x = std::int64_t{x} + width / 2;
  // The half rounds down, so a height of 3 adds 1, and a zero size tests the corner itself.
  const std::int64_t centre_y = std::int64_t{y} + height / 2;
  std::optional<Rect> monitor;
  for (const Rect& candidate : list_monitors(display.get())) {
    // Where monitors overlap, as mirrored ones do, the first listed wins.
    if (candidate.holds(centre_x, centre_y)) {
      monitor = candidate;
      break;
    }
  }
  if (!monitor) return tl::unexpected(capture_failed(kMonitorNotFound));

  // Reading outside the root window is an X protocol error, which Xlib
  // reports through a process-wide handler; the region never leaves it.
  const int screen = DefaultScreen(display.get());
  const Rect root{0, 0, DisplayWidth(display.get(), screen), DisplayHeight(display.get(), screen)};
  const Rect region = monitor->intersect(root);
  if (region.width == 0 || region.height == 0) return tl::unexpected(capture_failed("the monitor is off the screen"));

  const std::unique_ptr<XImage, ImageDestroyer> image(
      XGetImage(display.get(), DefaultRootWindow(display.get()), static_cast<int>(region.x), static_cast<int>(region.y),
                static_cast<unsigned>(region.width), static_cast<unsigned>(region.height), AllPlanes, ZPixmap));
  if (!image) return tl::unexpected(capture_failed("the X server returned no image"));
  MonitorCapture capture;
  // Sizes come from the image, not the monitor, so they match the pixels even when the region was
  // clipped.
  capture.width = static_cast<std::uint32_t>(image->width);
  capture.height = static_cast<std::uint32_t>(image->height);
  capture.scale = monitor_scale(display.get());
  // A width of 2880 at scale 1.5 gives 1920 logical units.
  capture.logical_width = static_cast<float>(static_cast<double>(capture.width)) / capture.scale;
  capture.logical_height = static_cast<float>(static_cast<double>(capture.height)) / capture.scale;
  auto png = write_png(image_rgba(image.get()), capture.width, capture.height);
  if (!png) return tl::unexpected(ScreenCaptureError::encode(std::move(png).error()));
  capture.png = std::move(*png);
  return capture;
}

}  // namespace tarvo::platform
