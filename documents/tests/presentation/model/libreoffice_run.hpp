#pragma once

// LibreOffice and poppler as the tests run them: soffice headless with a
// profile and a home folder of the test's own, pdftotext for what a page
// shows, pdfimages for the pictures it draws.

#include "platform/process/child_process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::documents::testing {

// Converts `file` into `out` (call it under ASSERT_NO_FATAL_FAILURE), read
// with the import filter `filter` when one is given. The profile's folder,
// which the test owns, is LibreOffice's home and runtime folder; the run is
// waited for, so the test may remove the folder afterwards.
inline void convert(const std::filesystem::path& file, std::string_view to, const std::filesystem::path& out,
                    const std::filesystem::path& profile, std::string_view filter = {}) {
  std::vector<std::string> arguments = {"-env:UserInstallation=file://" + profile.string(), "--headless"};
  if (!filter.empty()) arguments.push_back("--infilter=" + std::string(filter));
  for (std::string argument : {std::string("--convert-to"), std::string(to), std::string("--outdir"), out.string(),
                               file.string()})
    arguments.push_back(std::move(argument));
  const std::string home = profile.parent_path().string();
  auto run = platform::run_child_process(
      {"/usr/bin/soffice", arguments,
       platform::child_environment({{"HOME", home}, {"XDG_RUNTIME_DIR", home}, {"XDG_CONFIG_HOME", home + "/config"},
                                    {"XDG_CACHE_HOME", home + "/cache"}}),
       std::chrono::seconds(120)});
  ASSERT_TRUE(run && run->succeeded()) << (run ? run->stderr_bytes : run.error());
}

// The text of a PDF, or an empty text when pdftotext fails.
inline std::string pdf_text(const std::filesystem::path& pdf) {
  auto run = platform::run_child_process(
      {"/usr/bin/pdftotext", {pdf.string(), "-"}, platform::child_environment({}), std::chrono::seconds(60)});
  return run && run->succeeded() ? run->stdout_bytes : std::string();
}

// The pictures a PDF draws, as poppler lists them (a picture's
// transparency is a row of its own, not a picture).
inline std::size_t pdf_pictures(const std::filesystem::path& pdf) {
  auto pictures = platform::run_child_process(
      {"/usr/bin/pdfimages", {"-list", pdf.string()}, platform::child_environment({}), std::chrono::seconds(60)});
  EXPECT_TRUE(pictures && pictures->succeeded()) << (pictures ? pictures->stderr_bytes : pictures.error());
  std::size_t drawn = 0;
  std::istringstream rows(pictures ? pictures->stdout_bytes : std::string());
  for (std::string row; std::getline(rows, row);) {
    std::istringstream columns(row);
    std::string page, number, type;
    if (columns >> page >> number >> type && type == "image") ++drawn;
  }
  return drawn;
}

// A word as pdftotext -bbox places it, in points from the page's top left.
struct PdfWord {
  std::string text;
  double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
  int page = 0;  // from 1
};

// Every word of every page of a PDF, in reading order.
inline std::vector<PdfWord> pdf_words(const std::filesystem::path& pdf) {
  auto run = platform::run_child_process({"/usr/bin/pdftotext", {"-bbox", pdf.string(), "-"},
                                          platform::child_environment({}), std::chrono::seconds(60)});
  EXPECT_TRUE(run && run->succeeded()) << (run ? run->stderr_bytes : run.error());
  if (!run) return {};
  const std::string& html = run->stdout_bytes;
  std::vector<PdfWord> words;
  int page = 0;
  for (std::size_t at = 0;;) {
    const std::size_t next_page = html.find("<page ", at);
    const std::size_t next_word = html.find("<word ", at);
    if (next_word == std::string::npos) break;
    if (next_page < next_word) {
      ++page;
      at = next_page + 1;
      continue;
    }
    const auto number = [&](std::string_view name) {
      const std::size_t start = html.find(name, next_word) + name.size();
      return std::stod(html.substr(start, html.find('"', start) - start));
    };
    const std::size_t text = html.find('>', next_word) + 1;
    words.push_back({html.substr(text, html.find("</word>", text) - text), number("xMin=\""), number("yMin=\""),
                     number("xMax=\""), number("yMax=\""), page});
    at = next_word + 1;
  }
  return words;
}

}  // namespace tarvo::documents::testing
