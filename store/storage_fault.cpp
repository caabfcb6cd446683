// Faults of the disk in the program's words; see storage_fault.hpp.

#include "store/storage_fault.hpp"

#include "platform/files/file_status.hpp"
#include "store/error.hpp"
#include "store/path_text.hpp"

#include <sqlite3.h>

#include <cerrno>
#include <fmt/format.h>

namespace tarvo::store {

std::optional<StorageFault> storage_fault_of_errno(int error_number) {
  switch (error_number) {
    case ENOSPC:
    case EDQUOT: return StorageFault::kFull;
    case EROFS: return StorageFault::kReadOnly;
    case EIO: return StorageFault::kFailing;
    default: return std::nullopt;
  }
}

std::optional<StorageFault> storage_fault_of_sqlite(int extended_code) {
  if (extended_code == SQLITE_IOERR_NOMEM) return std::nullopt;
  switch (extended_code & 0xFF) {
    case SQLITE_FULL: return StorageFault::kFull;
    case SQLITE_READONLY: return StorageFault::kReadOnly;
    case SQLITE_IOERR: return StorageFault::kFailing;
    default: return std::nullopt;
  }
}

namespace {

constexpr std::string_view kFullLead = "the disk is full: ";
constexpr std::string_view kReadOnlyLead = "the disk is read-only: ";
constexpr std::string_view kFailingLead = "the disk failed to read or write ";

}  // namespace

std::optional<StorageFault> storage_fault_in(std::string_view message) {
  if (message.find(kFullLead) != std::string_view::npos) return StorageFault::kFull;
  if (message.find(kReadOnlyLead) != std::string_view::npos) return StorageFault::kReadOnly;
  if (message.find(kFailingLead) != std::string_view::npos) return StorageFault::kFailing;
  return std::nullopt;
}

std::string_view storage_fault_code(StorageFault fault) {
  switch (fault) {
    case StorageFault::kFull: return "disk_full";
    case StorageFault::kReadOnly: return "disk_read_only";
    case StorageFault::kFailing: return "disk_failing";
  }
  return {};
}

std::string storage_fault_text(StorageFault fault, const std::filesystem::path& folder) {
  const std::string where = path_display(folder);
  switch (fault) {
    case StorageFault::kFull:
      return fmt::format("{}nothing more can be saved in {}. Free some space on that disk and try again", kFullLead,
                         where);
    case StorageFault::kReadOnly:
      return fmt::format("{}nothing can be saved in {}. Make that disk writable and try again", kReadOnlyLead, where);
    case StorageFault::kFailing:
      return fmt::format("{}{} (an input/output error). Check that disk and try again", kFailingLead, where);
  }
  return {};
}

namespace {

// SQLite's code names the fault's family. An I/O error, or a file it could
// not open, says nothing of why: the system's error number tells, when
// SQLite kept one (it keeps the last one set, which a later call may have
// cleared), and otherwise the mount the database lies on does, since a
// write the kernel refuses on a disk it made read-only after an error of
// its own fails as an I/O error.
std::optional<StorageFault> database_fault(sqlite3* db, int extended, const std::filesystem::path& folder) {
  const auto fault = storage_fault_of_sqlite(extended);
  const int family = extended & 0xFF;
  if (extended == SQLITE_IOERR_NOMEM || (family != SQLITE_IOERR && family != SQLITE_CANTOPEN)) return fault;
  if (const auto system = storage_fault_of_errno(sqlite3_system_errno(db))) return system;
  if (platform::is_read_only_file_system(folder)) return StorageFault::kReadOnly;
  return fault;
}

}  // namespace

StoreError database_error(sqlite3* db, int code) {
  if (db == nullptr) return StoreError::sqlite(sqlite3_errstr(code), code);
  const int extended = sqlite3_extended_errcode(db) != SQLITE_OK ? sqlite3_extended_errcode(db) : code;
  const char* file = sqlite3_db_filename(db, "main");
  if (file == nullptr || *file == '\0') return StoreError::sqlite(sqlite3_errmsg(db), extended);
  const std::filesystem::path folder = std::filesystem::path(file).parent_path();
  const auto fault = database_fault(db, extended, folder);
  if (!fault) return StoreError::sqlite(sqlite3_errmsg(db), extended);
  return StoreError::sqlite(storage_fault_text(*fault, folder), extended);
}

}  // namespace tarvo::store
