#pragma once

// A web page or an RTF document read as what it is: LibreOffice's Writer
// imports it (headings, paragraphs, lists, tables and character formatting
// as the page or the RTF gives them) and saves it as a Word document, from
// which the program's own Word readers and the PDF gate take it further.
// The Word document holds the source's words and no outside reference, or
// it is not given back.

#include <tl/expected.hpp>

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::documents {

// The job named when LibreOffice is missing (see libreoffice_missing).
inline constexpr std::string_view kMarkupJob = "A web page or RTF document as DOCX, PDF, Markdown or text";

// Writes LibreOffice's Word document of `source` (HTML or RTF, by its
// extension) to `docx`, through the gate both ways: what was taken out of
// the source LibreOffice opened and of the document it wrote, each as
// "{what} {address}". A page's own pictures inside `roots` are embedded
// (page_pictures.hpp).
tl::expected<std::vector<std::string>, std::string> markup_word_document(const std::filesystem::path& source,
                                                                         const std::filesystem::path& docx,
                                                                         std::span<const std::string> roots);

}  // namespace tarvo::documents
