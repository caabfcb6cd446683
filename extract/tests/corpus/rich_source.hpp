#pragma once

// One rich document, written three ways as LibreOffice's flat XML (text,
// presentation, spreadsheet), so that its exports to every office and e-book
// format carry the same words: headings, lists, a table, a header and a
// footer, a comment, a footnote and speaker notes, tabs and line breaks,
// dates and booleans, and enough prose that no one of them dominates.

#include <string>
#include <vector>

namespace tarvo::extract::testing {

// The prose paragraphs every form shares, made from a fixed word list.
std::vector<std::string> rich_prose();

std::string rich_text_source();          // .fodt
std::string rich_presentation_source();  // .fodp
std::string rich_spreadsheet_source();   // .fods

// Two chapters of the prose as XHTML, for an e-book built by hand.
std::vector<std::string> rich_chapters();

}  // namespace tarvo::extract::testing
