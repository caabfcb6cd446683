#pragma once

// The chat attachment store as the commands reach it. The store itself
// (copying, checking and thumbnailing what a chat is given) is not part of
// this program yet: every operation fails with kAttachmentsNotAvailable. What
// it will accept is fixed already, since the file picker offers it.

#include "assistant/chat/attachment_source.hpp"
#include "desktop/commands/records.hpp"

#include <tl/expected.hpp>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarvo::desktop {

using assistant::kAttachmentsNotAvailable;

// The file types a chat may be given, in the order the file picker lists
// them.
inline constexpr std::array<std::string_view, 35> kAcceptedAttachmentExtensions = {
    "png", "jpg", "jpeg", "webp", "gif", "pdf",  "doc", "docx", "odt",  "rtf", "ppt", "pptx",
    "xls", "xlsx", "csv", "tsv", "txt", "md",   "json", "html", "xml",  "js",  "ts",  "tsx",
    "jsx", "css", "rs",  "py",  "java", "c",   "cpp", "h",    "yaml", "yml", "log",
};

// Stages the file at `path` under its own name.
tl::expected<Attachment, std::string> import_attachment_file(std::string_view path);
// Stores `bytes` made by the program itself (a screenshot) as `name`.
tl::expected<Attachment, std::string> import_attachment_bytes(std::string_view name,
                                                              std::span<const std::uint8_t> bytes);
// Stages base64 `data` under `name`.
tl::expected<Attachment, std::string> import_attachment_base64(std::string_view name, std::string_view data);
// The record of a staged attachment, checked against its stored copy.
tl::expected<Attachment, std::string> load_stored_attachment(std::string_view id);
// "data:image/png;base64," and the thumbnail of an image attachment.
tl::expected<std::string, std::string> attachment_preview_data_url(std::string_view id);

}  // namespace tarvo::desktop
