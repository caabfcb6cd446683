#pragma once

// The private store of chat attachments: one folder per attachment under
// <local application data>/tarvo/chat-attachments, named by the digest of
// the attachment's name and content, holding the content, a thumbnail for
// images and the record. Every use of a stored copy checks it against the
// record, so a copy changed behind the program's back is never sent.

#include "assistant/records/attachment_record.hpp"

#include <tl/expected.hpp>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarvo::assistant {

inline constexpr std::string_view kLocalAppDataUnavailable = "Local application data directory unavailable";
inline constexpr std::string_view kInvalidFilename = "Invalid filename";
inline constexpr std::string_view kSelectAFile = "Select a file, not a directory";
inline constexpr std::string_view kAttachmentBase64TooLarge = "Attachment exceeds 50 MB";
inline constexpr std::string_view kNormalizedAttachmentTooLarge = "Normalized attachment exceeds 50 MB";
inline constexpr std::string_view kInvalidAttachmentId = "Invalid attachment ID";
inline constexpr std::string_view kInvalidAttachmentStoragePath = "Invalid attachment storage path";
inline constexpr std::string_view kAttachmentSizeChanged = "Attachment size has changed; select the file again";
inline constexpr std::string_view kAttachmentModified = "Attachment was modified: ";
inline constexpr std::string_view kAttachmentSizeMismatch = "Attachment size mismatch";
inline constexpr std::string_view kAttachmentNotAnImage = "This attachment is not an image";
inline constexpr std::string_view kInvalidAttachmentPath = "Invalid attachment path";
inline constexpr std::string_view kPersistFailed = "failed to persist temporary file: ";

// Base64 text longer than this cannot decode to an accepted attachment.
inline constexpr std::size_t kMaxAttachmentBase64 = 66'666'670;

inline constexpr std::string_view kAttachmentMetadataFile = "metadata.json";
inline constexpr std::string_view kAttachmentThumbnailFile = "thumbnail-v1.png";

// <local application data>/tarvo/chat-attachments; nothing is created.
tl::expected<std::filesystem::path, std::string> chat_attachments_root();

// Exactly 64 lower-case hexadecimal digits, so no id can reach outside the
// store.
bool is_attachment_id(std::string_view id);

// SHA-256 of the name's bytes, one zero byte and the content, as 64
// lower-case hexadecimal digits.
std::string attachment_digest(std::string_view name, std::string_view bytes);

// The guarded read: a regular file only (a folder, a link in the last
// place, a FIFO or a device gives kSelectAFile; the open never waits), and
// never more than one byte past the cap, so an oversized file is refused
// without being read whole.
tl::expected<std::string, std::string> read_attachment_file(const std::filesystem::path& path);

// Normalises and stores under `root`: the content, then the thumbnail (its
// failure ignored), then the record, each put in place by rename. Storing the
// same name and content again rewrites identical files.
tl::expected<Attachment, std::string> store_attachment(const std::filesystem::path& root, std::string_view name,
                                                       std::string bytes);

// The file at `path` under its own last name.
tl::expected<Attachment, std::string> import_attachment_file(const std::filesystem::path& path);
// Bytes the program made itself (a screenshot), as `name`.
tl::expected<Attachment, std::string> import_attachment_bytes(std::string_view name, std::string bytes);
// Base64 text from the front end, measured before it is decoded.
tl::expected<Attachment, std::string> import_attachment_base64(std::string_view name, std::string_view data);

// The record of `id` as read, once it is shown to belong to its folder and
// its copy still has the recorded size. Reads no content.
tl::expected<Attachment, std::string> load_attachment(std::string_view id);

// The stored bytes, once their digest and size match the record.
tl::expected<std::string, std::string> read_verified_attachment(const Attachment& attachment);
tl::expected<void, std::string> verify_attachment(const Attachment& attachment);

// Puts `png` in place as the folder's thumbnail; callers ignore a failure,
// since the next preview rebuilds a missing thumbnail.
tl::expected<void, std::string> write_thumbnail(const std::filesystem::path& folder, std::string_view png);

// "data:image/png;base64," and the cached thumbnail of an image attachment,
// rebuilt from the content when it is missing or damaged.
tl::expected<std::string, std::string> attachment_thumbnail_data_url(std::string_view id);

}  // namespace tarvo::assistant
