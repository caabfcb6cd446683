// What a read of a folder-marking fanotify instance gives, told as inotify
// tells it: each event names the folder by its file system id and handle,
// and the entry by its name. The bytes are the kernel's, yet every length
// in them is checked before it is used, so a damaged buffer stops the
// telling rather than leading past its end.

#include "platform/confinement/folder_marks.hpp"

#include <array>
#include <cstring>

#include <sys/fanotify.h>
#include <sys/inotify.h>

namespace tarvo::platform {

namespace {

// The parts of an event as the kernel lays them out, read by copying:
// nothing says the bytes handed in are aligned.
struct Header {
  std::uint8_t type = 0;
  std::uint8_t pad = 0;
  std::uint16_t length = 0;
};
// The file system id, then the handle's size and type, then its bytes.
constexpr std::size_t kFsidBytes = 8;
constexpr std::size_t kHandleHead = 8;
constexpr std::size_t kFolderRecordHead = sizeof(Header) + kFsidBytes + kHandleHead;

struct Bit {
  std::uint64_t fanotify;
  std::uint32_t inotify;
};
constexpr std::array<Bit, 7> kBits = {{
    {FAN_CREATE, IN_CREATE},
    {FAN_MOVED_TO, IN_MOVED_TO},
    {FAN_MOVED_FROM, IN_MOVED_FROM},
    {FAN_DELETE, IN_DELETE},
    {FAN_CLOSE_WRITE, IN_CLOSE_WRITE},
    {FAN_MODIFY, IN_MODIFY},
    {FAN_ATTRIB, IN_ATTRIB},
}};

template <typename T>
T read_at(std::span<const std::byte> bytes, std::size_t at) {
  T value;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

// The folder an event happened in, as a key, and the entry's name ("."
// for the folder itself), from its information records; false where one
// is malformed, found false where none names a folder.
struct Folder {
  bool found = false;
  std::string key;
  std::string_view name;
};

bool read_records(std::span<const std::byte> records, Folder& folder) {
  for (std::size_t at = 0; at < records.size();) {
    if (records.size() - at < sizeof(Header)) return false;
    const auto header = read_at<Header>(records, at);
    if (header.length < sizeof(Header) || header.length > records.size() - at) return false;
    const auto record = records.subspan(at, header.length);
    at += header.length;
    const bool named = header.type == FAN_EVENT_INFO_TYPE_DFID_NAME;
    if ((!named && header.type != FAN_EVENT_INFO_TYPE_DFID) || folder.found) continue;
    if (record.size() < kFolderRecordHead) return false;
    const auto handle_bytes = read_at<std::uint32_t>(record, sizeof(Header) + kFsidBytes);
    if (handle_bytes > record.size() - kFolderRecordHead) return false;
    // A handle the kernel could not make names nothing.
    if (handle_bytes == 0) continue;
    // The key is the file system id, the handle's type and its bytes.
    const auto key = record.subspan(sizeof(Header), kFsidBytes);
    const auto type = record.subspan(sizeof(Header) + kFsidBytes + 4, 4);
    const auto handle = record.subspan(kFolderRecordHead, handle_bytes);
    folder.key.assign(reinterpret_cast<const char*>(key.data()), key.size());
    folder.key.append(reinterpret_cast<const char*>(type.data()), type.size());
    folder.key.append(reinterpret_cast<const char*>(handle.data()), handle.size());
    folder.found = true;
    folder.name = ".";
    if (!named) continue;
    const auto rest = record.subspan(kFolderRecordHead + handle_bytes);
    const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
    const std::size_t end = text.find('\0');
    if (end == std::string_view::npos || end == 0) return false;
    folder.name = text.substr(0, end);
    if (folder.name == ".." || folder.name.find('/') != std::string_view::npos) return false;
  }
  return true;
}

}  // namespace

bool tell_folder_changes(std::span<const std::byte> bytes, const FolderChange& each) {
  for (std::size_t at = 0; at < bytes.size();) {
    if (bytes.size() - at < sizeof(fanotify_event_metadata)) return false;
    const auto event = read_at<fanotify_event_metadata>(bytes, at);
    if (event.vers != FANOTIFY_METADATA_VERSION || event.metadata_len < sizeof(fanotify_event_metadata) ||
        event.event_len < event.metadata_len || event.event_len > bytes.size() - at) {
      return false;
    }
    // An instance that names objects by handles never opens them for the
    // reader: a descriptor here is not the kernel's doing.
    if (event.fd != FAN_NOFD) return false;
    const auto records = bytes.subspan(at + event.metadata_len, event.event_len - event.metadata_len);
    at += event.event_len;
    if (event.mask & FAN_Q_OVERFLOW) {
      each({}, IN_Q_OVERFLOW, {});
      continue;
    }
    Folder folder;
    if (!read_records(records, folder)) return false;
    if (!folder.found) continue;
    const std::string_view name = folder.name == "." ? std::string_view() : folder.name;
    std::uint32_t mask = 0;
    for (const auto& bit : kBits) {
      if (event.mask & bit.fanotify) mask |= bit.inotify;
    }
    if (mask != 0) each(folder.key, (event.mask & FAN_ONDIR) ? mask | IN_ISDIR : mask, name);
    // The kernel drops the mark with the folder, as inotify drops a watch.
    if (event.mask & FAN_DELETE_SELF) each(folder.key, IN_IGNORED, {});
  }
  return true;
}

}  // namespace tarvo::platform
