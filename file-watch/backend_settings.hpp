#pragma once

// The index configuration key. It lives above the store and the account
// (it reads the account's session and the index generation), so that the
// store links neither the account nor its HTTP client.

#include <cstdint>
#include <optional>

namespace tarvo::file_watch {

// The index configuration key: a hash of everything the automatic index
// depends on (index generation, backend base URL, development backend,
// document-metadata and embedding model, embedding dimension). Equal inputs
// give equal keys within one run; any change practically always gives a new
// key. Nothing while no verified account could make a managed request.
//
// Takes no lock of the store and changes nothing.
std::optional<std::uint64_t> backend_settings_from_env();

}  // namespace tarvo::file_watch
