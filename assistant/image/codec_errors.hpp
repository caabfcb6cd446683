#pragma once

// How the PNG and JPEG readers and writers take libpng's and libjpeg's fatal
// errors: the library calls a function that must not return; it keeps the
// formatted message and jumps back to the call that set the jump point. The
// code between that point and the library holds nothing that needs
// destroying. Warnings leave a usable picture and are not printed.

#include <csetjmp>
#include <cstddef>
#include <cstdio>

// jpeglib.h uses FILE and size_t without including their headers, so the
// standard headers come first.
#include <jpeglib.h>
#include <png.h>

namespace tarvo::assistant::image_codec {

inline constexpr std::size_t kCodecMessageSize = 256;

struct PngErrors {
  char message[kCodecMessageSize] = {};
};

[[noreturn]] inline void png_fail(png_structp png, png_const_charp message) {
  auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
  std::snprintf(errors->message, sizeof errors->message, "%s", message);
  png_longjmp(png, 1);
}

inline void png_quiet(png_structp, png_const_charp) {}

struct JpegErrors {
  jpeg_error_mgr manager{};
  std::jmp_buf jump{};
  char message[JMSG_LENGTH_MAX] = {};
};

[[noreturn]] inline void jpeg_fail(j_common_ptr info) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  (*info->err->format_message)(info, errors->message);
  std::longjmp(errors->jump, 1);
}

inline void jpeg_quiet(j_common_ptr) {}

}  // namespace tarvo::assistant::image_codec
