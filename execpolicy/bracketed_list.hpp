#pragma once

// `["a", "b"]`: texts quoted by `quote`, a comma and a space between, in
// square brackets. The error's list form and the structural renderings of
// rules and errors differ only in how they quote.

#include <string>
#include <vector>

namespace tarvo::execpolicy {

template <typename Quote>
std::string bracketed_list(const std::vector<std::string>& texts, Quote quote) {
  std::string out = "[";
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += quote(texts[i]);
  }
  return out + "]";
}

}  // namespace tarvo::execpolicy
