/*
 * Supplies the index behind structured_index(): a stateless object whose three requests all return
 * the same store error. The connection and arguments go unread, so an unknown file id or a bad
 * unit range gets that error too.
 */
#include "assistant/documents/structured_index.hpp"

#include <string>

namespace tarvo::assistant {
namespace {

store::StoreError not_available() { return store::StoreError::other(std::string(kStructuredIndexNotAvailable)); }

// Stands for the index kept in the store until document extraction exists
// to fill it.
class UnavailableStructuredIndex final : public StructuredIndex {
 public:
  tl::expected<DocumentOutline, store::StoreError> load_document_outline(store::Connection&,
                                                                         std::int64_t) const override {
    return tl::unexpected(not_available());
  }
  tl::expected<std::vector<DocumentUnit>, store::StoreError> load_file_units_range(store::Connection&, std::int64_t,
                                                                                   std::uint32_t,
                                                                                   std::uint32_t) const override {
    return tl::unexpected(not_available());
  }
  tl::expected<std::vector<SearchHit>, store::StoreError> search_file_units(store::Connection&, std::int64_t,
                                                                            std::string_view,
                                                                            std::uint64_t) const override {
    return tl::unexpected(not_available());
  }
};

}  // namespace

// Built on the first call and kept until the program ends, so callers may hold on to the
// reference; C++ runs the initialisation once even when several threads arrive together.
const StructuredIndex& structured_index() {
  static const UnavailableStructuredIndex index;
  return index;
}

}  // namespace tarvo::assistant
