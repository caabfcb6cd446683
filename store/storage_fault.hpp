#pragma once

// The faults of a disk, told in the program's own words: one that is full,
// one mounted read-only, one that fails to read or write. SQLite's result
// codes and the system's error numbers both come here, so a full disk reads
// the same whether the store, a file tool or a document save met it, and
// the text names the folder that could not be written.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;

namespace tarvo::store {

class StoreError;

enum class StorageFault { kFull, kReadOnly, kFailing };

// ENOSPC and EDQUOT (full), EROFS (read-only), EIO (failing); nothing for
// any other error number.
std::optional<StorageFault> storage_fault_of_errno(int error_number);

// SQLITE_FULL, the SQLITE_READONLY family, and the SQLITE_IOERR family but
// for its out-of-memory code; nothing for any other extended result code.
std::optional<StorageFault> storage_fault_of_sqlite(int extended_code);

// "the disk is full: nothing more can be saved in <folder>; ..." and the
// like, the folder as the user knows it.
std::string storage_fault_text(StorageFault fault, const std::filesystem::path& folder);

// The fault a text made by storage_fault_text tells, wherever in `message`
// it stands (callers put their own words in front); nothing for any other
// text.
std::optional<StorageFault> storage_fault_in(std::string_view message);

// The failure code the windows word in their own language: "disk_full",
// "disk_read_only", "disk_failing".
std::string_view storage_fault_code(StorageFault fault);

// The error of a failed call on `db` with result `code`: SQLite's own text,
// or for a fault of the disk the text above naming the database's folder.
// An I/O error is told by the system's error number SQLite kept, or else
// by whether the database's mount takes writes.
StoreError database_error(sqlite3* db, int code);

}  // namespace tarvo::store
