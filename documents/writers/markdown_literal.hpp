#pragma once

// Text put into Markdown so that a Markdown reader shows it as written: the
// Word walk's runs, and the paragraphs, cells and pages of the documents a
// conversion writes as Markdown, HTML, Word or PDF. Nothing of the text
// becomes markup ("# not a heading", "<script>", "Dear <Customer Name>").

#include <string>
#include <string_view>
#include <vector>

namespace tarvo::documents {

// Inline markup escaped anywhere, an "&" that would begin a reference, and,
// when the text starts a line (`line_start`), what would open a block
// there ("> ", "- ", "+ ", "=", "2024. ", "3) ").
std::string markdown_escaped(std::string_view text, bool line_start);

// A block of text as Markdown paragraphs: blank lines part paragraphs, each
// other line break is a hard break, a line's leading white space is dropped
// (four spaces would make code of it) and its tabs are spaces. Ends with a
// line feed unless the text is blank.
std::string markdown_text_block(std::string_view text);

// A block of text as Markdown paragraphs, one a line: the lines of a
// document's page, slide or chapter are its paragraphs. Blank lines add
// nothing; each line is escaped as markdown_text_block escapes it.
std::string markdown_line_paragraphs(std::string_view text);

// Text as one fenced code block, its lines as they are; the fence is longer
// than any run of backticks in the text.
std::string markdown_code_block(std::string_view text);

// Rows of cells as a pipe table, the first row its header; a cell's line
// breaks are `<br>` breaks and its "|" is escaped. Rows are padded to the
// widest. Empty for no rows.
std::string markdown_pipe_table(const std::vector<std::vector<std::string>>& rows);

}  // namespace tarvo::documents
