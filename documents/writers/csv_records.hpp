#pragma once

// CSV read as RFC 4180 has it, the tolerant way Python's csv module and
// LibreOffice read it: a field that begins with a quote holds commas, line
// breaks and doubled quotes; a quote anywhere else is a character of its
// field; spaces before a field are passed over (Python's skipinitialspace);
// a line break (LF, CR or CRLF) outside quotes ends the record.
// Blank records are skipped and each field is trimmed, as a hand-written
// CSV expects.

#include <string>
#include <string_view>
#include <vector>

namespace tarvo::documents {

std::vector<std::vector<std::string>> csv_records(std::string_view text);

}  // namespace tarvo::documents
