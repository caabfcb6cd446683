#pragma once

// The kernel namespace of a store, the first half of every kernel key. It
// keeps apart the conversations of different stores that one process opens
// (a database file and an in-memory database, say): a store on a file is
// named by the file's path, a store without one by a "memory:<n>" name
// that it keeps in its settings.

#include "store/connection.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <string>

namespace tarvo::cua_client {

inline constexpr std::string_view kKernelNamespaceSetting = "internal.cua.kernel_namespace";

// The database file's path as text (invalid UTF-8 replaced by U+FFFD),
// without touching the store; for a store without a file, the setting
// above, created as "memory:" and the next value of a process-wide counter
// (from 1) when absent. Fails with "storage error: " and the store's text.
tl::expected<std::string, std::string> cua_kernel_namespace(store::Store& store);

// Removes the kernel of a conversation that is being deleted, stopping it
// unless a running call still holds it. Silent: a namespace failure, a
// registry that was never created or a poisoned one leave everything as it
// is.
void drop_cua_kernel_for_conversation(store::Store& store, std::int64_t conversation_id);

}  // namespace tarvo::cua_client
