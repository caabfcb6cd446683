#pragma once

// An open-document spreadsheet whose tables nest one inside a cell of the
// other, as deep as asked: a few hundred bytes per level that a reader
// walking each table's rows and cells afresh would take cubic time over.

#include "extract/tests/zip_builder.hpp"

#include <string>

namespace tarvo::extract::testing {

// content.xml of `depth` tables, each holding one row whose one cell holds
// the word "w" and the next table.
inline std::string nested_ods_content(int depth) {
  const std::string open =
      "<table:table table:name=\"T\"><table:table-row><table:table-cell><text:p>w</text:p>";
  const std::string close = "</table:table-cell></table:table-row></table:table>";
  std::string content =
      "<office:document-content xmlns:office=\"o\" xmlns:table=\"t\" xmlns:text=\"x\"><office:body>"
      "<office:spreadsheet>";
  content.reserve(content.size() + std::size_t(depth) * (open.size() + close.size()) + 64);
  for (int i = 0; i < depth; ++i) content += open;
  for (int i = 0; i < depth; ++i) content += close;
  return content + "</office:spreadsheet></office:body></office:document-content>";
}

// The package around it.
inline std::string nested_ods(int depth) {
  return build_zip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet", false},
                    {"content.xml", nested_ods_content(depth)}});
}

// A package of `depth` tables nested as above around a last table of `rows`
// rows of empty cells: every table around that one reads its rows again (up
// to the depth at which tables are read as tables), and empty cells give no
// text, so however little of the text is kept, reading it takes many times
// what parsing it does.
inline std::string nested_ods_around_rows(int depth, int rows) {
  const std::string open =
      "<table:table table:name=\"T\"><table:table-row><table:table-cell><text:p>w</text:p>";
  const std::string close = "</table:table-cell></table:table-row></table:table>";
  const std::string row = "<table:table-row><table:table-cell/><table:table-cell/><table:table-cell/>"
                          "<table:table-cell/><table:table-cell/><table:table-cell/></table:table-row>";
  std::string content =
      "<office:document-content xmlns:office=\"o\" xmlns:table=\"t\" xmlns:text=\"x\"><office:body>"
      "<office:spreadsheet>";
  content.reserve(content.size() + std::size_t(depth) * (open.size() + close.size()) + std::size_t(rows) * row.size() +
                  128);
  for (int i = 0; i < depth; ++i) content += open;
  content += "<table:table table:name=\"Rows\">";
  for (int i = 0; i < rows; ++i) content += row;
  content += "</table:table>";
  for (int i = 0; i < depth; ++i) content += close;
  content += "</office:spreadsheet></office:body></office:document-content>";
  return build_zip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet", false}, {"content.xml", content}});
}

}  // namespace tarvo::extract::testing
