#pragma once

// The inventory fingerprint of one workspace: a 64-bit hash over the index
// configuration key and every `files` row of the workspace's roots, so that
// any change of a file's path, content fingerprint, size or modification
// time, of a root's path, or of the configuration gives a new value.
//
// The rows are hashed as they are read and never kept.

#include "store/connection.hpp"
#include "store/error.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <string_view>

namespace tarvo::desktop {

inline constexpr std::string_view kInventoryQuery =
    "SELECT f.id, f.path, f.fingerprint, f.size, f.mtime, r.path\n"
    "         FROM files f JOIN roots r ON r.id=f.root_id\n"
    "         WHERE r.workspace_id=?1 ORDER BY f.id";

// SipHash-1-3 with zero keys over: the configuration key (8 bytes, little
// endian), then per row in ascending file id: the id (8 bytes), the path's
// bytes and 0xFF, the content fingerprint (8 bytes 1, its bytes and 0xFF, or
// 8 bytes 0 when NULL), the size and the modification time (each 8 bytes 1
// and the value's 8 bytes, or 8 bytes 0 when NULL), the root's path and 0xFF.
// A workspace without files hashes the configuration key alone. Fails on the
// first query or row error.
tl::expected<std::uint64_t, store::StoreError> inventory_fingerprint(store::Connection& connection,
                                                                     std::int64_t workspace_id,
                                                                     std::uint64_t configuration);

}  // namespace tarvo::desktop
