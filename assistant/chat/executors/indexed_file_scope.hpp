#pragma once

// The check of the tools that read an indexed document by its id: the file
// must lie under a stored root of the thread's workspace scope, so a turn of
// one workspace cannot read another workspace's documents by guessing ids.

#include "store/connection.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <string>

namespace tarvo::assistant {

// Nothing when the file may be served; "indexed file {id} not found" when it
// may not (the same text as for an id that names no file); or the store
// error's text.
tl::expected<void, std::string> require_indexed_file_in_scope(store::Connection& connection, std::int64_t file_id);

}  // namespace tarvo::assistant
