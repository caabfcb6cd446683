#pragma once

// The structured index of long documents: each indexed file cut into
// numbered units (pages, slides, sheets, paragraphs) and a section tree over
// them, kept in the store and rebuilt when the file changed. The outline and
// unit tools read a document through this interface only, so that they can
// be exercised over a stand-in index.
//
// This build has no document extraction yet, so the index the program uses
// (`structured_index()`) answers every request with
// "structured document index not available yet".

#include "assistant/records/tool_results.hpp"
#include "store/connection.hpp"
#include "store/error.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::assistant {

inline constexpr std::string_view kStructuredIndexNotAvailable = "structured document index not available yet";

// One section of a document's outline: the units start_unit..end_unit.
struct OutlineSection {
  std::uint32_t id = 0;
  std::optional<std::uint32_t> parent_id{};
  std::uint32_t level = 0;
  std::string title{};
  std::uint32_t start_unit = 0;
  std::uint32_t end_unit = 0;
  // How the section was found.
  std::string source{};
};

struct DocumentOutline {
  std::string path{};
  // What one unit is: "page", "slide", "sheet", ...
  std::string unit_kind{};
  // Ordered by id.
  std::vector<OutlineSection> sections{};
  std::int64_t file_id = 0;
  std::uint32_t unit_count = 0;
};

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
  virtual tl::expected<std::vector<DocumentUnit>, store::StoreError> load_file_units_range(
      store::Connection& connection, std::int64_t file_id, std::uint32_t start, std::uint32_t end) const = 0;

  // Full-text hits inside the one document, best (lowest score) first; the
  // limit is clamped to 1..20.
  virtual tl::expected<std::vector<SearchHit>, store::StoreError> search_file_units(store::Connection& connection,
                                                                                    std::int64_t file_id,
                                                                                    std::string_view query,
                                                                                    std::uint64_t limit) const = 0;
};

// The structured index of this build.
const StructuredIndex& structured_index();

}  // namespace tarvo::assistant
