#pragma once

// CSV read as RFC 4180 has it: a quoted field holds commas, line breaks and
// doubled quotes; a line break (LF or CRLF) outside quotes ends the record.
// Blank records are skipped and each field is trimmed, as a hand-written
// CSV expects.

#include <string>
#include <string_view>
#include <vector>

namespace tarvo::documents {

std::vector<std::vector<std::string>> csv_records(std::string_view text);

}  // namespace tarvo::documents
