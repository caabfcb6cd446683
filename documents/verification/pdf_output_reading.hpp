#pragma once

// What a PDF that LibreOffice wrote holds, read back with qpdf before it is
// called converted: for each page whether its content shows text, the fonts
// that text names which the page's resources lack (a reader then draws
// nothing) or which are not embedded, and the pictures the pages draw,
// forms included.

#include <tl/expected.hpp>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace tarvo::documents {

struct PdfPageReading {
  bool shows_text = false;
  std::vector<std::string> missing_fonts;     // resource names, without "/"
  std::vector<std::string> unembedded_fonts;  // base font names, without "/"
};

struct PdfReading {
  std::vector<PdfPageReading> pages;
  // The pictures the pages draw, each as often as it is drawn.
  std::size_t pictures = 0;
};

// Fails with qpdf's text when the file is no PDF it can read.
tl::expected<PdfReading, std::string> read_pdf_output(const std::filesystem::path& pdf);

}  // namespace tarvo::documents
