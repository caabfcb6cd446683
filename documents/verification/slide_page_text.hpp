#pragma once

// Whether every word of each slide is on its rendered page: LibreOffice
// grows a table's rows and a text box to hold their text, so a table or box
// that grows past the slide's edge leaves words off the page, and poppler's
// text of the page (which holds only what lies on the page) no longer has
// them. A finding names the slide and words the page lost.

#include <tl/expected.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::documents {

// The findings, one per slide whose page lost words; `pdftotext` is the
// runtime's poppler program, `pdf` LibreOffice's rendering of `pptx`.
tl::expected<std::vector<std::string>, std::string> slide_words_off_page(const std::filesystem::path& pptx,
                                                                         const std::filesystem::path& pdf,
                                                                         const std::filesystem::path& pdftotext,
                                                                         std::chrono::milliseconds deadline);

// The text of each slide of `pptx` in slide order: what its shapes and
// tables hold, without its notes.
tl::expected<std::vector<std::string>, std::string> slide_texts(const std::filesystem::path& pptx);

// The words of each page's text as pdftotext separates pages (a form feed
// after each), compared with each slide's words: the finding texts.
std::vector<std::string> words_off_pages(const std::vector<std::string>& slides, std::string_view pages);

}  // namespace tarvo::documents
