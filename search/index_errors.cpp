#include "search/index_errors.hpp"

#include "common/text/quoted_text.hpp"
#include "store/error_debug.hpp"

#include <fmt/format.h>

namespace tarvo::search {

std::string memory_error_debug(const memory::MemoryError& error) {
  using Kind = memory::MemoryError::Kind;
  switch (error.kind()) {
    case Kind::Storage:
      // A database failure travels as the store's Sqlite error; its payload is
      // the SQLite failure itself, without the store's variant around it.
      if (error.store_error().kind() == store::StoreError::Kind::Sqlite) {
        return fmt::format("Sqlite({})", store::sqlite_failure_debug(error.store_error()));
      }
      return fmt::format("Sqlite({})", store::store_error_debug(error.store_error()));
    case Kind::Policy:
      return fmt::format("Policy({})", store::store_error_debug(error.store_error()));
    case Kind::Serialization:
      return fmt::format("Json(Error({}))", common::quoted_text(error.text()));
    case Kind::InvalidInput:
      return fmt::format("Invalid({})", common::quoted_text(error.text()));
  }
  return {};
}

}  // namespace tarvo::search
