// Escaping follows CommonMark's list of characters that can open markup, with
// the table and strikethrough extensions' "|" and "~" added: a backslash
// before any ASCII punctuation is always read as that character, so escaping
// more than needed never changes what is shown.

#include "documents/writers/markdown_literal.hpp"

#include <algorithm>
#include <cctype>

namespace tarvo::documents {
namespace {

// Characters escaped wherever they stand. Those that matter only at the start of a line, such as
// ">" or "-", are left to markdown_escaped.
bool is_inline_markup(char c) {
  return c == '\\' || c == '`' || c == '*' || c == '_' || c == '[' || c == ']' || c == '<' || c == '~' ||
         c == '|' || c == '#';
}

// True for an empty line as well.
bool is_blank(std::string_view line) { return line.find_first_not_of(" \t\r\f\v") == std::string_view::npos; }

// The views point into the text, which must outlive them. A final line feed yields a last empty
// line, and empty text yields one empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    // Without a further line feed the end is the text's size, and start then passes it, which ends
    // the loop.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace

std::string markdown_escaped(std::string_view text, bool line_start) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // "&amp;" gets a backslash, while the "&" in "A & B" begins no reference and stays.
    const bool reference = c == '&' && i + 1 < text.size() &&
                           (std::isalnum(static_cast<unsigned char>(text[i + 1])) || text[i + 1] == '#');
    if (is_inline_markup(c) || reference) out += '\\';
    out += c;
  }
  if (!line_start || out.empty()) return out;
  // A leading "#" or "*" needs no case here, since the loop has already escaped it.
  if (out[0] == '>' || out[0] == '-' || out[0] == '+' || out[0] == '=') return "\\" + out;
  std::size_t digits = 0;
  while (digits < out.size() && std::isdigit(static_cast<unsigned char>(out[digits]))) ++digits;
  // The backslash goes before the delimiter, "2024\. ", because before a digit it would be shown
  // as text.
  if (digits > 0 && digits < out.size() && (out[digits] == '.' || out[digits] == ')')) out.insert(digits, "\\");
  return out;
}

std::string markdown_text_block(std::string_view text) {
  std::string out;
  bool open = false;  // a paragraph has a line that may take a hard break
  for (std::string_view line : lines_of(text)) {
    if (is_blank(line)) {
      if (open) out += "\n";
      open = false;
      continue;
    }
    std::string flat(line);
    std::replace(flat.begin(), flat.end(), '\t', ' ');
    std::replace(flat.begin(), flat.end(), '\f', ' ');
    std::replace(flat.begin(), flat.end(), '\v', ' ');
    // The line is not blank, so both searches find a character.
    const std::size_t first = flat.find_first_not_of(' ');
    const std::size_t last = flat.find_last_not_of(' ');
    const std::string escaped = markdown_escaped(std::string_view(flat).substr(first, last - first + 1), true);
    if (open) {
      // A backslash at the line's end is a hard break. Lines "a", "b", blank, "c" become "a\",
      // "b", blank, "c".
      out += "\\\n";
    } else if (!out.empty()) {
      out += "\n";
    }
    out += escaped;
    open = true;
  }
  if (open) out += "\n";
  return out;
}

std::string markdown_line_paragraphs(std::string_view text) {
  std::string out;
  for (std::string_view line : lines_of(text)) {
    if (is_blank(line)) continue;
    if (!out.empty()) out += "\n";
    // Each block ends with a line feed, so the one added before the next makes the blank line that
    // parts paragraphs.
    out += markdown_text_block(line);
  }
  return out;
}

std::string markdown_code_block(std::string_view text) {
  // Starting at 2 gives the shortest valid fence, three backticks; a run of three in the text
  // gives four.
  std::size_t longest = 2;
  std::size_t run = 0;
  for (const char c : text) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  const std::string fence(longest + 1, '`');
  std::string out = fence + "\n";
  out += text;
  // The closing fence must stand on its own line.
  if (!text.empty() && !text.ends_with('\n')) out += "\n";
  return out + fence + "\n";
}

std::string markdown_pipe_table(const std::vector<std::vector<std::string>>& rows) {
  if (rows.empty()) return {};
  // At least one column, so rows without cells still form a table.
  std::size_t columns = 1;
  for (const auto& row : rows) columns = std::max(columns, row.size());
  std::string out;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    out += "|";
    for (std::size_t c = 0; c < columns; ++c) {
      std::string cell;
      if (c < rows[r].size()) {
        for (std::string_view line : lines_of(rows[r][c])) {
          std::string flat(line);
          std::replace(flat.begin(), flat.end(), '\t', ' ');
          const std::size_t first = flat.find_first_not_of(' ');
          if (first == std::string::npos) continue;
          if (!cell.empty()) cell += "<br>";
          // Cell text follows "| ", never a line start, so block marks need no escape.
          cell += markdown_escaped(std::string_view(flat).substr(first, flat.find_last_not_of(' ') - first + 1), false);
        }
      }
      out += " " + cell + " |";
    }
    out += "\n";
    // The delimiter row must follow the header directly, or the lines would not be read as a
    // table.
    if (r == 0) {
      out += "|";
      for (std::size_t c = 0; c < columns; ++c) out += " --- |";
      out += "\n";
    }
  }
  return out;
}

}  // namespace tarvo::documents
