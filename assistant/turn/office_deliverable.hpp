#pragma once

// Which files count as office documents that a turn delivers: the ones the
// host verifies, renders and holds the answer for.

#include <string_view>

namespace tarvo::assistant {

// True when the file name's extension (the text after its last "."; a name
// whose only "." is its first character, and "..", have none) is pdf, docx,
// pptx or xlsx in any ASCII letter case.
bool is_office_deliverable(std::string_view path);

}  // namespace tarvo::assistant
