#pragma once

// Whether a tool may serve an indexed file named by its id: the file's row
// must exist and its root must be one of the roots the thread's workspace
// scope authorises (the same filter load_authorized_roots applies), so a
// turn of one workspace cannot read another workspace's files by guessing
// ids.

#include "store/connection.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <string>

namespace tarvo::assistant {

// True when `file_id` is a `files` row under an authorised stored root;
// false when there is no such row or its root is outside the scope; the
// store error's text when the lookup fails.
tl::expected<bool, std::string> indexed_file_in_scope(store::Connection& connection, std::int64_t file_id);

// The check of the tools that read an indexed document by id: nothing when
// the file may be served, "indexed file {id} not found" when it may not (the
// same text as for an id that names no file), or the store error's text.
tl::expected<void, std::string> require_indexed_file_in_scope(store::Connection& connection, std::int64_t file_id);

}  // namespace tarvo::assistant
