#pragma once

// The V4A diff applier: a text file's current contents and the hunks of a
// V4A diff (without the envelope that names the file) become the file's new
// contents. Sections are found by their context lines, exactly first and
// then ignoring surrounding white space, and the file's own lines are kept
// around every change, so a loosely matched section keeps the file's
// spacing. A pure function: nothing is read or written.

#include <tl/expected.hpp>

#include <string>
#include <string_view>

namespace tarvo::assistant {

enum class DiffMode {
  kCreate,  // every line adds one line of a new file
  kUpdate,  // sections of context, deletions and insertions
};

// The new text, or the error text that names the offending diff line,
// anchor or context (for instance "Invalid Context 0:\n{context}"). Never a
// partial result.
tl::expected<std::string, std::string> apply_diff(std::string_view input, std::string_view diff, DiffMode mode);

}  // namespace tarvo::assistant
