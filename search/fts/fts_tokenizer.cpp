// Reaching the full-text module of a connection, and making one of its
// tokenizers from the name and arguments a table declares.

#include "search/fts/fts_tokenizer.hpp"

#include <fmt/format.h>

namespace tarvo::search {

tl::expected<fts5_api*, store::StoreError> fts5_of(store::Connection& connection) {
  fts5_api* api = nullptr;
  // Asked at every search, so through the connection's cache. The pointer
  // is bound on the raw statement: it is not a value the wrapper's binders
  // know.
  auto statement = connection.prepare("SELECT fts5(?1)");
  if (!statement) return tl::unexpected(std::move(statement).error());
  sqlite3_bind_pointer(statement->handle(), 1, &api, "fts5_api_ptr", nullptr);
  (void)sqlite3_step(statement->handle());
  if (api == nullptr) return tl::unexpected(store::StoreError::sqlite("the full-text module is not available"));
  return api;
}

tl::expected<std::unique_ptr<NamedTokenizer>, store::StoreError> open_tokenizer(
    store::Connection& connection, std::span<const char* const> tokenizer) {
  if (tokenizer.empty()) return tl::unexpected(store::StoreError::sqlite("no tokenizer named for the snippets"));
  auto api = fts5_of(connection);
  if (!api) return tl::unexpected(std::move(api).error());
  void* context = nullptr;
  fts5_tokenizer methods{};
  if ((*api)->xFindTokenizer(*api, tokenizer.front(), &context, &methods) != SQLITE_OK) {
    return tl::unexpected(store::StoreError::sqlite(fmt::format("no such tokenizer: {}", tokenizer.front())));
  }
  Fts5Tokenizer* instance = nullptr;
  const auto arguments = tokenizer.subspan(1);
  if (methods.xCreate(context, const_cast<const char**>(arguments.data()), static_cast<int>(arguments.size()),
                      &instance) != SQLITE_OK) {
    return tl::unexpected(store::StoreError::sqlite(fmt::format("tokenizer {} could not be made", tokenizer.front())));
  }
  return std::make_unique<NamedTokenizer>(methods, instance);
}

}  // namespace tarvo::search
