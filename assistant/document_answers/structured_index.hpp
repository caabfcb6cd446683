#pragma once

// The structured index of long documents: each indexed file cut into
// numbered units (pages, slides, sheets, paragraphs) and a section tree over
// them, kept in the store and rebuilt when the file changed. The outline and
// unit tools read a document through this interface only, so that they can
// be exercised over a stand-in index; the program's index is the store's
// (search/structured_index_store.hpp).

#include "documents/records/tool_results.hpp"
#include "extract/structured/structured_document.hpp"
#include "search/structured_index_store.hpp"
#include "store/connection.hpp"
#include "store/error.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <string_view>
#include <vector>

namespace tarvo::assistant {

// One section of a document's outline: the units start_unit..end_unit.
using OutlineSection = extract::StructuredSection;
using DocumentOutline = search::DocumentOutline;

// Each request first brings the file's index up to date, then answers from
// it. Failures are store errors whose display text goes to the model, among
// them "indexed file {id} not found",
// "request 1 to 10 consecutive units with 1-based numbers" and
// "requested unit range is outside the document".
class StructuredIndex {
 public:
  virtual ~StructuredIndex() = default;

  virtual tl::expected<DocumentOutline, store::StoreError> load_document_outline(store::Connection& connection,
                                                                                 std::int64_t file_id) const = 0;

  // Units start..end in order; refuses anything but 1 <= start <= end with
  // end - start <= 9, and a range not wholly inside the document.
  virtual tl::expected<std::vector<documents::DocumentUnit>, store::StoreError> load_file_units_range(
      store::Connection& connection, std::int64_t file_id, std::uint32_t start, std::uint32_t end) const = 0;

  // Full-text hits inside the one document, best (lowest score) first; the
  // limit is clamped to 1..20.
  virtual tl::expected<std::vector<documents::SearchHit>, store::StoreError> search_file_units(store::Connection& connection,
                                                                                    std::int64_t file_id,
                                                                                    std::string_view query,
                                                                                    std::uint64_t limit) const = 0;
};

// The index kept in the store, built from the files on demand.
const StructuredIndex& structured_index();

}  // namespace tarvo::assistant
