/*
 * Gives the assistant access to the outline, units and unit search of an indexed file through the
 * StructuredIndex interface. Each call goes straight to the search store on the caller's
 * connection, and store errors are passed back unchanged. The outline is returned as the store
 * delivers it, while units and hits are moved field by field into the records of the documents
 * namespace. The class keeps no state, so a single shared instance serves all callers.
 */
#include "assistant/document_answers/structured_index.hpp"

#include "search/structured_index_store.hpp"

#include <utility>

namespace tarvo::assistant {
namespace {

// The store's index, its records turned into the tools' result records.
class StoreStructuredIndex final : public StructuredIndex {
 public:
  tl::expected<DocumentOutline, store::StoreError> load_document_outline(store::Connection& connection,
                                                                         std::int64_t file_id) const override {
    return search::load_document_outline(connection, file_id);
  }

  tl::expected<std::vector<documents::DocumentUnit>, store::StoreError> load_file_units_range(
      store::Connection& connection, std::int64_t file_id, std::uint32_t start, std::uint32_t end) const override {
    // The range goes to the store as given; no bounds are checked or reordered here.
    auto units = search::load_file_units_range(connection, file_id, start, end);
    if (!units) return tl::unexpected(std::move(units).error());
    std::vector<documents::DocumentUnit> converted;
    converted.reserve(units->size());
    for (extract::StructuredUnit& unit : *units) {
      // The store's `body` becomes `text` here. The strings are moved, which leaves the store's
      // records spent; they are local to this call.
      converted.push_back({.label = std::move(unit.label),
                           .number = unit.number,
                           .text = std::move(unit.body),
                           .title = std::move(unit.title)});
    }
    return converted;
  }

  tl::expected<std::vector<documents::SearchHit>, store::StoreError> search_file_units(store::Connection& connection,
                                                                            std::int64_t file_id,
                                                                            std::string_view query,
                                                                            std::uint64_t limit) const override {
    auto hits = search::search_file_units(connection, file_id, query, limit);
    if (!hits) return tl::unexpected(std::move(hits).error());
    // Order and number of hits stay as the store returned them, and no hits give an empty list,
    // not an error.
    std::vector<documents::SearchHit> converted;
    converted.reserve(hits->size());
    for (search::UnitHit& hit : *hits) {
      converted.push_back({.label = std::move(hit.label),
                           .number = hit.number,
                           .score = hit.score,
                           .snippet = std::move(hit.snippet),
                           .title = std::move(hit.title)});
    }
    return converted;
  }
};

}  // namespace

const StructuredIndex& structured_index() {
  // Built on the first call, with initialization that is thread-safe by the language, so the
  // returned reference can be kept.
  static const StoreStructuredIndex index;
  return index;
}

}  // namespace tarvo::assistant
