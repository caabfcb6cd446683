/*
 * Imports normalise the incoming bytes, derive an id from the normalised name and content, and
 * write the result into the folder of that id. The import functions each obtain their bytes in
 * their own way and meet in store_attachment. Loading runs the other way: load_attachment turns an
 * id into a record it has compared with the disk, and read_verified_attachment hashes the content
 * such a record points at. The thumbnail is a cache beside the content, which a preview rebuilds
 * when it cannot be used. Calls share no state in memory, only the folders on disk.
 */
#include "assistant/attachments/attachment_store.hpp"

#include "assistant/attachments/attachment_normalise.hpp"
#include "documents/images/image_decode.hpp"
#include "documents/images/image_encode.hpp"
#include "common/files/atomic_file.hpp"
#include "common/text/base64.hpp"
#include "common/text/hex.hpp"
#include "common/json/json_writer.hpp"
#include "common/os_error.hpp"
#include "common/files/regular_file.hpp"
#include "common/crypto/sha256.hpp"
#include "common/text/unicode.hpp"
#include "platform/session/known_folders.hpp"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>
#include <utility>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;

using namespace std::string_view_literals;

constexpr std::string_view kProductFolder = "tarvo";
constexpr std::string_view kStoreFolder = "chat-attachments";
// A SHA-256 digest is 32 bytes, and each byte takes two hexadecimal digits.
constexpr std::size_t kAttachmentIdLength = 64;
constexpr std::size_t kMinThumbnailBytes = 8;
constexpr std::size_t kMaxThumbnailBytes = 1'000'000;
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n"sv;
constexpr std::string_view kThumbnailDataUrl = "data:image/png;base64,";

tl::unexpected<std::string> refuse(std::string_view text) { return tl::unexpected(std::string(text)); }

tl::unexpected<std::string> os_failure(const std::error_code& error) {
  return tl::unexpected(common::os_error_text(error.value()));
}

// The copies are the user's files, so nobody else may read them.
tl::expected<void, std::string> put_in_place(const fs::path& target, std::string_view bytes) {
  // The bytes go to a temporary name that is then renamed, so a reader of `target` finds the old
  // file or the whole new one, not a half-written one.
  return common::replace_file_atomically(target, bytes,
                                         {.temp_prefix = ".tmp-",
                                          .what = "attachment",
                                          .mode = 0600,
                                          .rename_failure_prefix = std::string(kPersistFailed)});
}

// The path with its links followed and its dots removed. Every part of it must exist; a missing
// file comes back as the system's error text, because the error_code overload does not throw.
tl::expected<fs::path, std::string> resolved(const fs::path& path) {
  std::error_code error;
  fs::path canonical_path = fs::canonical(path, error);
  if (error) return os_failure(error);
  return canonical_path;
}

// Compares whole path components, not characters: /a/store-old/x is not inside /a/store, though
// the text begins alike. Both paths must already be resolved, since a ".." or a link would be
// compared as it is spelled. A path equal to the folder counts as inside.
bool lies_inside(const fs::path& path, const fs::path& folder) {
  auto inner = path.begin();
  for (auto outer = folder.begin(); outer != folder.end(); ++outer, ++inner) {
    if (inner == path.end() || *inner != *outer) return false;
  }
  return true;
}

std::string path_text(const fs::path& path) { return common::lossy_utf8(path.native()); }

}  // namespace

tl::expected<fs::path, std::string> chat_attachments_root() {
  auto local = platform::known_folder(platform::KnownFolder::LocalAppData);
  if (!local) return refuse(kLocalAppDataUnavailable);
  return *local / kProductFolder / kStoreFolder;
}

// Upper-case digits are refused, so an id has one spelling, the one attachment_digest produces and
// the folder is named by.
bool is_attachment_id(std::string_view id) {
  return id.size() == kAttachmentIdLength &&
         std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string attachment_digest(std::string_view name, std::string_view bytes) {
  common::Sha256 digest;
  digest.update(name);
  // The zero byte marks where the name ends: without it, name "ab" with content "c" and name "a"
  // with content "bc" would share a digest. The explicit length is needed because the literal
  // alone would convert to an empty view.
  digest.update(std::string_view("\0", 1));
  digest.update(bytes);
  return common::hex_encode(digest.finish());
}

tl::expected<std::string, std::string> read_attachment_file(const fs::path& path) {
  auto file = common::OpenRegularFile::open_no_follow(path);
  if (!file) {
    // O_NOFOLLOW answers ELOOP for a link; a FIFO or a device opens and is
    // then refused with no errno.
    const int error = file.error().os_error;
    if (error == 0 || error == ELOOP || error == EISDIR) return refuse(kSelectAFile);
    return tl::unexpected(std::move(file.error().message));
  }
  auto bytes = file->read_up_to(kMaxAttachmentBytes + 2);
  if (!bytes) return tl::unexpected(std::move(bytes.error().message));
  // An empty file gets the same refusal as one over the cap, so callers that succeed hold at least
  // one byte.
  if (bytes->empty() || bytes->size() > kMaxAttachmentBytes) return refuse(kAttachmentSizeRefused);
  return std::move(*bytes);
}

tl::expected<Attachment, std::string> store_attachment(const fs::path& root, std::string_view name,
                                                       std::string bytes) {
  auto normalized = normalize_attachment(name, std::move(bytes));
  if (!normalized) return tl::unexpected(std::move(normalized).error());
  // Normalising can change the size, so the cap is applied to the bytes that will be stored. A
  // larger copy could not be read back, since read_attachment_file enforces the same cap.
  if (normalized->bytes.size() > kMaxAttachmentBytes) return refuse(kNormalizedAttachmentTooLarge);

  // The members are initialised in the order written, so the digest is taken before the name is
  // moved out. The bytes stay in `normalized`, as they are still to be written. The id covers the
  // normalised name and content, which is what read_verified_attachment hashes later.
  Attachment attachment{.id = attachment_digest(normalized->name, normalized->bytes),
                        .name = std::move(normalized->name),
                        .mime = std::move(normalized->mime),
                        .size = normalized->bytes.size()};
  const fs::path folder = root / attachment.id;
  if (auto created = platform::create_private_folder(folder); !created) return os_failure(created.error());
  auto content_name = content_file_name(attachment.name);
  if (!content_name) return tl::unexpected(std::move(content_name).error());
  const fs::path content = folder / *content_name;
  attachment.path = path_text(content);

  // The record goes last: a folder is complete only once it has one.
  if (auto written = put_in_place(content, normalized->bytes); !written) return tl::unexpected(written.error());
  if (normalized->thumbnail_png) (void)write_thumbnail(folder, *normalized->thumbnail_png);
  // The record includes the path, so it is built only after attachment.path is set.
  const std::string record = common::write_json(attachment_json(attachment));
  if (auto written = put_in_place(folder / kAttachmentMetadataFile, record); !written) {
    return tl::unexpected(written.error());
  }
  return attachment;
}

tl::expected<Attachment, std::string> import_attachment_file(const fs::path& path) {
  const fs::path name = path.filename();
  // A path such as "/a/b/" has an empty last component and is refused here, before anything is
  // read. The name must be UTF-8 because it ends up in the JSON record.
  if (name.empty() || name == "." || name == ".." || !common::is_valid_utf8(name.native())) {
    return refuse(kInvalidFilename);
  }
  auto root = chat_attachments_root();
  if (!root) return tl::unexpected(std::move(root).error());
  auto bytes = read_attachment_file(path);
  if (!bytes) return tl::unexpected(std::move(bytes).error());
  return store_attachment(*root, name.native(), std::move(*bytes));
}

tl::expected<Attachment, std::string> import_attachment_bytes(std::string_view name, std::string bytes) {
  auto root = chat_attachments_root();
  if (!root) return tl::unexpected(std::move(root).error());
  return store_attachment(*root, name, std::move(bytes));
}

tl::expected<Attachment, std::string> import_attachment_base64(std::string_view name, std::string_view data) {
  if (data.size() > kMaxAttachmentBase64) return refuse(kAttachmentBase64TooLarge);
  auto root = chat_attachments_root();
  if (!root) return tl::unexpected(std::move(root).error());
  auto decoded = common::base64_decode(data);
  if (!decoded) return tl::unexpected(std::move(decoded).error());
  std::string bytes(decoded->begin(), decoded->end());
  decoded->clear();
  return store_attachment(*root, name, std::move(bytes));
}

tl::expected<Attachment, std::string> load_attachment(std::string_view id) {
  auto root = chat_attachments_root();
  if (!root) return tl::unexpected(std::move(root).error());
  // The id becomes a path component below, so its form is checked before it is joined to the root.
  if (!is_attachment_id(id)) return refuse(kInvalidAttachmentId);
  const fs::path folder = *root / id;
  auto text = read_attachment_file(folder / kAttachmentMetadataFile);
  if (!text) return tl::unexpected(std::move(text).error());
  auto record = read_attachment_metadata(*text);
  if (!record) return tl::unexpected(record.error().message());

  // The path in the record is not taken at its word: it must resolve to the same file as the one
  // worked out from the id and the recorded name. A record copied into another folder fails this
  // comparison or the one of ids.
  auto recorded = resolved(record->path);
  if (!recorded) return tl::unexpected(std::move(recorded).error());
  auto content_name = content_file_name(record->name);
  if (!content_name) return tl::unexpected(std::move(content_name).error());
  auto expected = resolved(folder / *content_name);
  if (!expected) return tl::unexpected(std::move(expected).error());
  if (record->id != id || *recorded != *expected) return refuse(kInvalidAttachmentStoragePath);
  auto store = resolved(*root);
  if (!store) return tl::unexpected(std::move(store).error());
  // Both paths above could agree and still lead elsewhere if the id's folder were a link, so the
  // resolved file must also sit under the resolved store.
  if (!lies_inside(*expected, *store)) return refuse(kInvalidAttachmentStoragePath);

  std::error_code error;
  // This catches only a change of length; an edit that keeps the length is found by the digest in
  // read_verified_attachment.
  const std::uintmax_t size = fs::file_size(*expected, error);
  if (error) return os_failure(error);
  if (size != record->size) return refuse(kAttachmentSizeChanged);
  return std::move(*record);
}

tl::expected<std::string, std::string> read_verified_attachment(const Attachment& attachment) {
  auto bytes = read_attachment_file(attachment.path);
  if (!bytes) return tl::unexpected(std::move(bytes).error());
  // The digest is compared before the size, so edited content is reported as modified even when
  // its length changed too. The size refusal below is left for a record whose own size is wrong
  // while the content still matches its id.
  if (attachment_digest(attachment.name, *bytes) != attachment.id) {
    return tl::unexpected(std::string(kAttachmentModified) + attachment.name);
  }
  if (bytes->size() != attachment.size) return refuse(kAttachmentSizeMismatch);
  return std::move(*bytes);
}

tl::expected<void, std::string> verify_attachment(const Attachment& attachment) {
  auto bytes = read_verified_attachment(attachment);
  if (!bytes) return tl::unexpected(std::move(bytes).error());
  return {};
}

tl::expected<void, std::string> write_thumbnail(const fs::path& folder, std::string_view png) {
  return put_in_place(folder / kAttachmentThumbnailFile, png);
}

namespace {

// A failed read, a file that is too short and a wrong signature all give none rather than an
// error, so the caller falls back to rebuilding.
std::optional<std::string> cached_thumbnail(const fs::path& folder) {
  auto bytes = common::read_regular_file(folder / kAttachmentThumbnailFile, kMaxThumbnailBytes);
  if (!bytes || bytes->size() < kMinThumbnailBytes || !std::string_view(*bytes).starts_with(kPngSignature)) {
    return std::nullopt;
  }
  return std::move(*bytes);
}

// The new PNG is returned even when it cannot be saved; the cost is that the next preview decodes
// the image again.
tl::expected<std::string, std::string> rebuilt_thumbnail(const Attachment& attachment, const fs::path& folder) {
  auto bytes = read_attachment_file(attachment.path);
  if (!bytes) return tl::unexpected(std::move(bytes).error());
  auto image = decode_thumbnail_image(*bytes);
  if (!image) return tl::unexpected(std::move(image).error());
  auto png = documents::encode_png(*image);
  if (!png) return tl::unexpected(std::move(png).error());
  (void)write_thumbnail(folder, *png);
  return std::move(*png);
}

}  // namespace

tl::expected<std::string, std::string> attachment_thumbnail_data_url(std::string_view id) {
  auto attachment = load_attachment(id);
  if (!attachment) return tl::unexpected(std::move(attachment).error());
  if (!attachment->mime.starts_with("image/")) return refuse(kAttachmentNotAnImage);
  // The thumbnail lives beside the content file, and load_attachment has already tied this path to
  // the folder of `id`.
  const fs::path folder = fs::path(attachment->path).parent_path();
  if (folder.empty()) return refuse(kInvalidAttachmentPath);
  std::optional<std::string> png = cached_thumbnail(folder);
  if (!png) {
    auto rebuilt = rebuilt_thumbnail(*attachment, folder);
    if (!rebuilt) return tl::unexpected(std::move(rebuilt).error());
    png = std::move(*rebuilt);
  }
  return std::string(kThumbnailDataUrl) + common::base64_encode(*png);
}

}  // namespace tarvo::assistant
