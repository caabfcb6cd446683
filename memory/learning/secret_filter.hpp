#pragma once

// What the memory learner may see of a message. The secret filter keeps
// anything that looks like a credential away from the memory model and out
// of learned facts; the eligible source is the prose of a user message, with
// fenced code and quoted lines left out, that learning works from.

#include <optional>
#include <string>
#include <string_view>

namespace tarvo::memory {

// True when the lower-cased text holds a credential marker: a service token
// prefix, a PEM private-key header of any key type, an assignment of a
// password, API key or access token, a bearer header, or a Chinese
// "the password is".
bool contains_secret_marker(std::string_view text);

// The next line of `rest` that is neither a fence line, inside a fenced
// block, nor quoted with ">"; `rest` and `fenced` carry the walk between
// calls (start with the whole text and false). None once the text is done.
std::optional<std::string_view> next_eligible_line(std::string_view& rest, bool& fenced);

// The eligible lines joined by line feeds.
std::string eligible_source_text(std::string_view message);

}  // namespace tarvo::memory
