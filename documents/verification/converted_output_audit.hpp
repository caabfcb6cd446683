#pragma once

// What LibreOffice made of a document, read back against the document before
// it is called converted. A PDF must show the document's words (by the
// shared word measure, poppler's text of the pages against the document's
// own readers), hold every font its text names, embedded, and draw as many
// pictures as the document does; a Word document LibreOffice writes from a
// page or an RTF file must hold that source's words. A run starved of
// memory writes a PDF whose pages name fonts it never wrote: such an output
// is refused with what it lost, never delivered.

#include <tl/expected.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::documents {

// The share of the document's words an output must show. Numbers are left
// out of the count: page numbers, fields, list numbers and a cell's number
// format are LibreOffice's to lay out.
inline constexpr double kKeptWordsShare = 0.98;

// The finding of an output whose text (`output`) shows less than the
// kept share of the lettered words of the text it was made from
// (`source`): "LibreOffice's {what} of {shown_as} shows {n} of the
// document's {m} words (missing: …)".
std::optional<std::string> lost_words(std::string_view source, std::string_view output, std::string_view what,
                                      std::string_view shown_as);

// The text of `document` (DOCX, ODT, PPTX, XLSX, ODS, by its extension; a
// web page or RTF file) that a conversion of it must show: a Word document's
// body and notes, a deck's slides without their notes, a workbook's cells.
tl::expected<std::string, std::string> shown_source_text(const std::filesystem::path& document);

// The findings of `pdf` against `document`, none when it holds the
// document; `pdftotext` is poppler's program, or empty for the tree's own
// PDF reader. `shown_as` names the document in the findings. A deck's
// words are counted slide by slide; a workbook's pages show what its
// formulas compute in its number formats, so only their fonts and pictures
// are checked. Without `words` only the fonts and pictures are checked.
tl::expected<std::vector<std::string>, std::string> audit_converted_pdf(const std::filesystem::path& document,
                                                                       const std::filesystem::path& pdf,
                                                                       const std::filesystem::path& pdftotext,
                                                                       std::chrono::milliseconds deadline,
                                                                       std::string_view shown_as, bool words = true);

// The finding of a Word document LibreOffice wrote from `source`, if its
// text lost the source's words.
tl::expected<std::optional<std::string>, std::string> audit_converted_words(const std::filesystem::path& source,
                                                                           const std::filesystem::path& output,
                                                                           std::string_view shown_as);

// poppler's text program beside the runtime's rasteriser, if it is there.
std::filesystem::path poppler_text_program(const std::optional<std::string>& rasteriser);

}  // namespace tarvo::documents
