#pragma once

// The URLs a UI spec's sources and a browser budget accept as plain links.

#include <string_view>

namespace tarvo::assistant {

// True exactly when `text` parses as an absolute https URL with a host and
// with neither a user name nor a password.
bool is_plain_https_url(std::string_view text);

}  // namespace tarvo::assistant
