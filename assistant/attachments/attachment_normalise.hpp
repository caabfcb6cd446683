#pragma once

// The one gate every chat attachment passes before it is stored: a plain
// file name, a size under the cap, an accepted extension and content that
// really is what the extension claims. It also holds the small rules the
// store and the model input share: the extension, the content file name and
// the thumbnail.

#include "documents/images/image_decode.hpp"

#include <tl/expected.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::assistant {

// The file types a chat may be given, in the order the file picker lists
// them; compared after lower-casing.
inline constexpr std::array<std::string_view, 35> kAcceptedAttachmentExtensions = {
    "png", "jpg",  "jpeg", "webp", "gif", "pdf", "doc", "docx", "odt",  "rtf", "ppt", "pptx",
    "xls", "xlsx", "csv",  "tsv",  "txt", "md",  "json", "html", "xml", "js",  "ts",  "tsx",
    "jsx", "css",  "rs",   "py",   "java", "c",  "cpp", "h",    "yaml", "yml", "log",
};

// Bytes an attachment holds at most: 50 MB (decimal) is already too many.
inline constexpr std::uint64_t kMaxAttachmentBytes = 49'999'999;
inline constexpr std::uint32_t kThumbnailBox = 256;

inline constexpr std::string_view kInvalidAttachmentFilename = "Invalid attachment filename";
inline constexpr std::string_view kAttachmentSizeRefused = "Each attachment must be nonempty and smaller than 50 MB";
inline constexpr std::string_view kUnsupportedAttachmentType = "Unsupported attachment type: .";
inline constexpr std::string_view kUnrecognizedImage = "Unrecognized image";
inline constexpr std::string_view kImageExtensionMismatch = "Image content does not match its file extension";
inline constexpr std::string_view kInvalidImage = "Invalid image: ";
inline constexpr std::string_view kInvalidPdfHeader = "Invalid PDF header";
inline constexpr std::string_view kInvalidOfficeContainer = "Invalid Office document container";
inline constexpr std::string_view kDocumentExtensionMismatch = "Document content does not match its extension";
inline constexpr std::string_view kTextNotUtf8 = "Text attachments must be UTF-8";
inline constexpr std::string_view kInvalidStoredAttachmentType = "Invalid stored attachment type";

struct NormalizedAttachment {
  std::string name;
  std::string bytes;
  std::string mime;
  // PNG bytes, for an image whose thumbnail could be made.
  std::optional<std::string> thumbnail_png;
};

// The extension of the name's last component, lower-cased in the ASCII
// range; empty when there is none (no dot, a leading dot only, "..", or an
// extension that is not UTF-8).
std::string attachment_extension(std::string_view name);

// The first refusal in the order name, size, type, content; the cheap checks
// run before anything is decoded. A GIF comes back as a PNG of its first
// frame under the name's stem with ".png".
tl::expected<NormalizedAttachment, std::string> normalize_attachment(std::string_view name, std::string bytes);

// "content." and the name's extension, or kInvalidStoredAttachmentType for
// an extension that is not accepted.
tl::expected<std::string, std::string> content_file_name(std::string_view name);

// The picture fitted into 256 x 256 (small pictures are enlarged) as PNG, or
// the encoder's text.
tl::expected<std::string, std::string> make_thumbnail_png(const documents::RgbaImage& image);

// The picture at its thumbnail size, made from the shown picture of the
// file's bytes (the one decode the model's preview of it shares), or the
// decoder's text.
tl::expected<documents::RgbaImage, std::string> decode_thumbnail_image(std::string_view bytes);

}  // namespace tarvo::assistant
