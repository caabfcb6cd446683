// One pass over the bytes with one state, inside quotes or not; a quote
// opens a quoted stretch wherever it stands, as spreadsheet programs read
// hand-written CSV.

#include "documents/writers/csv_records.hpp"

#include "common/text/unicode.hpp"

namespace tarvo::documents {

std::vector<std::vector<std::string>> csv_records(std::string_view text) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> cells(1);
  bool quoted = false;
  auto end_record = [&] {
    for (auto& cell : cells) cell = common::trim_white_space(cell);
    if (cells.size() > 1 || !cells.front().empty()) records.push_back(std::move(cells));
    cells.assign(1, std::string());
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' && !quoted) {
      quoted = true;
    } else if (c == '"') {
      if (i + 1 < text.size() && text[i + 1] == '"') {
        cells.back().push_back('"');
        ++i;
      } else {
        quoted = false;
      }
    } else if (quoted) {
      // a quoted CRLF is one line break in the cell
      if (!(c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) cells.back().push_back(c);
    } else if (c == ',') {
      cells.emplace_back();
    } else if (c == '\n') {
      end_record();
    } else {
      cells.back().push_back(c);
    }
  }
  end_record();
  return records;
}

}  // namespace tarvo::documents
