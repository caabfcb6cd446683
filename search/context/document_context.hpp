#pragma once

// The document context the classifier reads in place of a whole document: a
// header, a partial outline and a few exact excerpts with their unit labels,
// kept within 768 model tokens and 3,200 characters however large the
// document is. Built locally, without a model, from the document's
// structured form when it has one, else from its indexed body text cut into
// line pieces.

#include "extract/structured/structured_document.hpp"
#include "search/classification/doc_records.hpp"
#include "search/classification/evidence_pieces.hpp"
#include "search/structured_index_store.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::search {

inline constexpr std::string_view kStructureContextMethod = "structure_and_source_evidence";
inline constexpr std::string_view kTextFallbackContextMethod = "text_evidence_fallback";
inline constexpr std::string_view kLineUnitKind = "line";

// The budgets every context stays within.
inline constexpr std::uint64_t kContextTokenBudget = 768;
inline constexpr std::size_t kContextCharacterCap = 3200;

// Larger files are not given to structured extraction; exactly this size is.
inline constexpr std::uint64_t kContextExtractionLimit = 104'857'600;

// The context of the file at `path` (canonical) with its indexed `body`:
// from its structured form when its extension is one the structured readers
// take (md, markdown, txt, pdf, odt, odp, ods, docx, pptx, xlsx, epub, in any
// letter case), it is a regular file of at most kContextExtractionLimit bytes
// and extract::extract_structured_document reads it; from `body` in every
// other case. Never fails. A line document (md, markdown, txt) is read as
// extract::read_line_document reads it, which gives the same context as its
// units would with far less memory.
DocumentContext build_document_context(const std::filesystem::path& path, std::string_view body);

// The same with `extract` reading every structured form.
DocumentContext build_document_context(const std::filesystem::path& path, std::string_view body,
                                       const StructuredExtractor& extract);

// The context of a structured document.
DocumentContext context_from_structure(const extract::StructuredDocument& document);

// The context of a line document: context_from_structure's of the units
// extract_line_units makes of the same file.
DocumentContext context_from_lines(const extract::LineDocument& document);

// The context of a body text whose lines, cut into pieces of at most 420
// characters, stand in for units labelled "line L chars A–B".
// Its context is the one a structured document of those units would give;
// the pieces are read where they lie in the body.
DocumentContext context_from_text(std::string_view body);

// At most 8 ascending indices spread evenly over n elements, the first and
// the last always among them.
std::vector<std::size_t> spread_indices(std::size_t n);

// The compact JSON form that parse_document_context (read_document_context)
// reads back: members in record order, none omitted.
std::string document_context_json(const DocumentContext& context);

}  // namespace tarvo::search
