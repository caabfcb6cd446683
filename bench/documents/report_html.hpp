#pragma once

// The HTML page the document benchmarks hand LibreOffice to make their
// reports from: `pages` pages of one ordinary paragraph each.

#include <filesystem>
#include <fstream>

namespace tarvo::bench {

inline void write_report_html(const std::filesystem::path& path, int pages) {
  std::ofstream html(path);
  html << "<html><body>";
  for (int page = 1; page <= pages; ++page) {
    html << "<p" << (page > 1 ? " style=\"page-break-before: always\"" : "") << ">Page " << page
         << " of the quarterly report, with a paragraph of ordinary text.</p>";
  }
  html << "</body></html>";
}

}  // namespace tarvo::bench
