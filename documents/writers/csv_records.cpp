// One pass over the bytes, with the states of RFC 4180's tolerant reading
// as Python's csv module and LibreOffice have it: a quote opens a quoted
// field only where a field begins; anywhere else it is a character of the
// field, so `12" pizza` is a field of its own and the line after it a
// record of its own. Inside quotes a doubled quote is one quote, and after
// the closing quote the field goes on unquoted until its comma. Spaces
// before a field are passed over, as Python reads with skipinitialspace.

#include "documents/writers/csv_records.hpp"

#include "common/text/unicode.hpp"

namespace tarvo::documents {

namespace {

enum class State { kFieldStart, kUnquoted, kQuoted, kQuoteInQuoted };

}  // namespace

std::vector<std::vector<std::string>> csv_records(std::string_view text) {
  // a byte-order mark, as spreadsheet programs write before UTF-8, is no
  // part of the first header cell
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> cells(1);
  State state = State::kFieldStart;
  auto end_record = [&] {
    for (auto& cell : cells) cell = common::trim_white_space(cell);
    if (cells.size() > 1 || !cells.front().empty()) records.push_back(std::move(cells));
    cells.assign(1, std::string());
    state = State::kFieldStart;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool line_end = c == '\n' || c == '\r';
    // a CR LF pair ends one line
    const auto past_line_end = [&] {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    };
    switch (state) {
      case State::kQuoted:
        if (c == '"') {
          state = State::kQuoteInQuoted;
        } else if (!(c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
          // a quoted CRLF is one line break in the cell
          cells.back().push_back(c);
        }
        break;
      case State::kQuoteInQuoted:
        if (c == '"') {
          cells.back().push_back('"');
          state = State::kQuoted;
          break;
        }
        [[fallthrough]];
      case State::kFieldStart:
      case State::kUnquoted:
        if (c == '"' && state == State::kFieldStart) {
          state = State::kQuoted;
        } else if (c == ' ' && state == State::kFieldStart) {
          // spaces before a field are passed over, so a quote after them
          // still opens it (the field is trimmed in any case)
        } else if (c == ',') {
          cells.emplace_back();
          state = State::kFieldStart;
        } else if (line_end) {
          past_line_end();
          end_record();
        } else {
          cells.back().push_back(c);
          state = State::kUnquoted;
        }
        break;
    }
  }
  end_record();
  return records;
}

}  // namespace tarvo::documents
