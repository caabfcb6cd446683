/*
 * Decides whether a named block of bytes may become a chat attachment and in what form.
 * normalize_attachment checks name, size and extension, looks up the extension's rule and hands a
 * half-filled result to check_content, which picks the test from that rule. The image test also
 * fills in the thumbnail and, for a GIF, replaces name, bytes and MIME type together. The helpers
 * for extension, content file name and thumbnail keep no state and can be called on their own.
 */
#include "assistant/attachments/attachment_normalise.hpp"

#include "documents/images/image_box_fit.hpp"
#include "documents/images/image_encode.hpp"
#include "documents/images/image_scale.hpp"
#include "documents/images/shown_picture.hpp"
#include "common/text/ascii.hpp"
#include "common/text/unicode.hpp"
#include "common/files/zip.hpp"

#include <algorithm>
#include <utility>

namespace tarvo::assistant {
namespace {

// Counted in bytes, not characters: a name written in two-byte letters reaches the limit after 120
// of them.
constexpr std::size_t kMaxNameBytes = 240;
constexpr std::string_view kPdfSignature = "%PDF-";

// What an extension promises: the MIME type to record and which test check_content applies. At
// most one of image and package_member is set in the table below.
struct TypeRule {
  std::string_view extension;
  std::string_view mime;
  // The image format the content must have, for image types.
  std::optional<documents::ImageFormat> image;
  // The member an Office package must hold, for ZIP-based types.
  std::string_view package_member;
};

// An accepted extension without a row here is treated as plain text, so a new binary type needs
// its own row or its content will be refused as not UTF-8.
constexpr TypeRule kTypeRules[] = {
    {"png", "image/png", documents::ImageFormat::kPng, ""},
    {"jpg", "image/jpeg", documents::ImageFormat::kJpeg, ""},
    {"jpeg", "image/jpeg", documents::ImageFormat::kJpeg, ""},
    {"gif", "image/gif", documents::ImageFormat::kGif, ""},
    {"webp", "image/webp", documents::ImageFormat::kWebp, ""},
    {"pdf", "application/pdf", std::nullopt, ""},
    {"doc", "application/msword", std::nullopt, ""},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", std::nullopt,
     "word/document.xml"},
    {"ppt", "application/vnd.ms-powerpoint", std::nullopt, ""},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation", std::nullopt,
     "ppt/presentation.xml"},
    {"xls", "application/vnd.ms-excel", std::nullopt, ""},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", std::nullopt, "xl/workbook.xml"},
    {"odt", "application/vnd.oasis.opendocument.text", std::nullopt, "content.xml"},
    {"rtf", "application/rtf", std::nullopt, ""},
    {"csv", "text/csv", std::nullopt, ""},
    {"tsv", "text/tab-separated-values", std::nullopt, ""},
    {"json", "application/json", std::nullopt, ""},
};

constexpr TypeRule kPlainText{"", "text/plain", std::nullopt, ""};

// The comparison is exact, so the extension must already be lower-cased, as attachment_extension
// returns it.
bool accepted(std::string_view extension) {
  return std::find(kAcceptedAttachmentExtensions.begin(), kAcceptedAttachmentExtensions.end(), extension) !=
         kAcceptedAttachmentExtensions.end();
}

// Every accepted extension without a rule of its own is plain text.
const TypeRule& type_rule(std::string_view extension) {
  // An extension that is not accepted would also end up as plain text, so callers must ask
  // accepted() first.
  for (const TypeRule& rule : kTypeRules) {
    if (rule.extension == extension) return rule;
  }
  return kPlainText;
}

// Both kinds of slash separate, whatever the platform: "a/b\c.txt" gives "c.txt".
std::string_view last_component(std::string_view name) {
  const std::size_t slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// Covers the ASCII controls, DEL and the C1 range from 0x80 to 0x9F.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool valid_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes) return false;
  if (name.find_first_of("/\\") != std::string_view::npos) return false;
  // next_scalar moves `at` forward, which is why the loop has no step of its own.
  for (std::size_t at = 0; at < name.size();) {
    if (is_control(common::next_scalar(name, at))) return false;
  }
  return true;
}

tl::unexpected<std::string> refuse(std::string_view text) { return tl::unexpected(std::string(text)); }

// A GIF is kept as a PNG of what was decoded, so every later reader sees
// one still picture whatever the GIF held.
tl::expected<void, std::string> check_image(const TypeRule& rule, NormalizedAttachment& result) {
  const auto format = documents::detect_image_format(result.bytes);
  if (!format) return refuse(kUnrecognizedImage);
  // The detected format decides, not the name: a PNG called "photo.jpg" is refused here, while
  // "jpg" and "jpeg" both expect JPEG.
  if (format != rule.image) return refuse(kImageExtensionMismatch);
  if (*format != documents::ImageFormat::kGif) {
    // Decoding is the check; the thumbnail comes from the same decode.
    auto thumbnail = decode_thumbnail_image(result.bytes);
    if (!thumbnail) return tl::unexpected(std::string(kInvalidImage) + thumbnail.error());
    // A thumbnail that cannot be encoded is simply left out; the attachment is still accepted.
    if (auto png = documents::encode_png(*thumbnail)) result.thumbnail_png = std::move(*png);
    return {};
  }
  auto image = documents::decode_rgba_image(result.bytes);
  if (!image) return tl::unexpected(std::string(kInvalidImage) + image.error());
  if (auto thumbnail = make_thumbnail_png(*image)) result.thumbnail_png = std::move(*thumbnail);
  auto png = documents::encode_png(*image);
  // Unlike the thumbnail, this PNG becomes the content itself, so a failed encoding refuses the
  // attachment.
  if (!png) return tl::unexpected(std::move(png).error());
  result.bytes = std::move(*png);
  // Cuts at the last dot, so "cat.v2.gif" becomes "cat.v2.png". The dot exists because the
  // extension was accepted, and the new name is as long as the old, so it stays within
  // kMaxNameBytes.
  result.name = result.name.substr(0, result.name.rfind('.')) + ".png";
  result.mime = "image/png";
  return {};
}

tl::expected<void, std::string> check_package(std::string_view member, const std::string& bytes) {
  // Bytes that do not open as a ZIP get the container text; a ZIP of another kind, such as a
  // workbook named .docx, lacks the member and gets the mismatch text.
  auto archive = common::ZipArchive::open_bytes(bytes);
  if (!archive) return refuse(kInvalidOfficeContainer);
  if (!archive->find(member)) return refuse(kDocumentExtensionMismatch);
  return {};
}

tl::expected<void, std::string> check_content(const TypeRule& rule, NormalizedAttachment& result) {
  if (rule.image) return check_image(rule, result);
  if (rule.extension == "pdf") {
    if (!std::string_view(result.bytes).starts_with(kPdfSignature)) return refuse(kInvalidPdfHeader);
    return {};
  }
  if (!rule.package_member.empty()) return check_package(rule.package_member, result.bytes);
  // Covers csv, tsv, json and everything that falls back to plain text. JSON is tested for its
  // encoding only, not parsed.
  if (rule.mime.starts_with("text/") || rule.mime == "application/json") {
    if (!common::is_valid_utf8(result.bytes)) return refuse(kTextNotUtf8);
  }
  return {};
}

}  // namespace

// "a/Report.PDF" gives "pdf" and "x.tar.gz" gives "gz"; ".profile" and "name." both give an empty
// string.
std::string attachment_extension(std::string_view name) {
  const std::string_view component = last_component(name);
  if (component == "..") return {};
  const std::size_t dot = component.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  const std::string_view extension = component.substr(dot + 1);
  if (!common::is_valid_utf8(extension)) return {};
  return common::ascii_lower(extension);
}

tl::expected<NormalizedAttachment, std::string> normalize_attachment(std::string_view name, std::string bytes) {
  if (!valid_name(name)) return refuse(kInvalidAttachmentFilename);
  if (bytes.empty() || bytes.size() > kMaxAttachmentBytes) return refuse(kAttachmentSizeRefused);
  const std::string extension = attachment_extension(name);
  // The text already ends in a dot, so "run.exe" is reported as "Unsupported attachment type:
  // .exe".
  if (!accepted(extension)) return tl::unexpected(std::string(kUnsupportedAttachmentType) + extension);
  const TypeRule& rule = type_rule(extension);
  NormalizedAttachment result{.name = std::string(name),
                              .bytes = std::move(bytes),
                              .mime = std::string(rule.mime),
                              .thumbnail_png = std::nullopt};
  // The check may rewrite the result while it runs; on a refusal the partly changed copy is
  // dropped.
  if (auto checked = check_content(rule, result); !checked) return tl::unexpected(std::move(checked).error());
  return result;
}

// "Report.PDF" gives "content.pdf". A GIF was renamed by normalize_attachment, so its new name
// leads to "content.png".
tl::expected<std::string, std::string> content_file_name(std::string_view name) {
  const std::string extension = attachment_extension(name);
  if (!accepted(extension)) return refuse(kInvalidStoredAttachmentType);
  return "content." + extension;
}

tl::expected<std::string, std::string> make_thumbnail_png(const documents::RgbaImage& image) {
  const documents::ImageSize size = documents::fit_into_box(image.width, image.height, kThumbnailBox, kThumbnailBox);
  return documents::encode_png(documents::scale_rgba_image(image, size.width, size.height));
}

tl::expected<documents::RgbaImage, std::string> decode_thumbnail_image(std::string_view bytes) {
  // Uses the same box as make_thumbnail_png, so equal dimensions give equal thumbnail sizes on
  // both routes.
  return documents::shown_picture_at(bytes, [](uint32_t width, uint32_t height) {
    const documents::ImageSize size = documents::fit_into_box(width, height, kThumbnailBox, kThumbnailBox);
    return std::pair{size.width, size.height};
  });
}

}  // namespace tarvo::assistant
