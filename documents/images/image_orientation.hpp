#pragma once

// The orientation a photo's metadata asks for (the EXIF Orientation tag),
// and turning decoded pixels upright by it.

#include <string_view>

#include "documents/images/image_decode.hpp"

namespace tarvo::documents {

// The EXIF orientation values: how the stored rows and columns must be
// turned or mirrored to show the picture upright.
enum class ImageOrientation {
  kNormal = 1,
  kMirrorHorizontal = 2,
  kRotate180 = 3,
  kMirrorVertical = 4,
  kTranspose = 5,  // mirrored along the top-left to bottom-right diagonal
  kRotate90Clockwise = 6,
  kTransverse = 7,  // mirrored along the top-right to bottom-left diagonal
  kRotate270Clockwise = 8,
};

// The orientation stored in the EXIF data of a JPEG (APP1 segment), a PNG
// (eXIf chunk) or a WebP (EXIF chunk) file. Files without EXIF data, with
// an unreadable one or with a value outside 1 to 8 are normal.
ImageOrientation image_orientation(std::string_view bytes);

// The picture turned upright; a quarter turn swaps width and height.
RgbaImage apply_orientation(RgbaImage image, ImageOrientation orientation);

}  // namespace tarvo::documents
