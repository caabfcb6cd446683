#include "desktop/background/automatic_index_inventory.hpp"

#include "common/crypto/siphash.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>

namespace tarvo::desktop {
namespace {

constexpr unsigned char kTerminator = 0xFF;

// The query reads every row of a workspace's files once, every few seconds
// for the life of the program. Kept in the connection's page cache (2 MiB
// unless set) the pages are only memory: the pass gives them back at its end,
// and the next one reads them again from the system's cache. While it reads,
// the connection keeps this much.
constexpr std::int64_t kInventoryCacheKiB = 256;

void write_terminated(common::SipHasher13& hasher, std::string_view text) {
  hasher.write(text);
  hasher.write(&kTerminator, 1);
}

tl::expected<std::uint64_t, store::StoreError> hash_inventory(store::Connection& connection, std::int64_t workspace_id,
                                                              std::uint64_t configuration) {
  common::SipHasher13 hasher(0, 0);
  hasher.write_u64_le(configuration);

  auto statement = connection.prepare(kInventoryQuery);
  if (!statement) return tl::unexpected(std::move(statement).error());
  if (auto bound = statement->bind(1, workspace_id); !bound) return tl::unexpected(std::move(bound).error());
  for (;;) {
    auto row = statement->step();
    if (!row) return tl::unexpected(std::move(row).error());
    if (!*row) break;
    hasher.write_u64_le(static_cast<std::uint64_t>(statement->column_int64(0)));
    write_terminated(hasher, statement->column_text(1).value_or(std::string()));
    if (statement->column_is_null(2)) {
      hasher.write_u64_le(0);
    } else {
      hasher.write_u64_le(1);
      write_terminated(hasher, statement->column_text(2).value_or(std::string()));
    }
    for (int column : {3, 4}) {
      if (statement->column_is_null(column)) {
        hasher.write_u64_le(0);
      } else {
        hasher.write_u64_le(1);
        hasher.write_u64_le(static_cast<std::uint64_t>(statement->column_int64(column)));
      }
    }
    write_terminated(hasher, statement->column_text(5).value_or(std::string()));
  }
  return hasher.finish();
}

}  // namespace

tl::expected<std::uint64_t, store::StoreError> inventory_fingerprint(store::Connection& connection,
                                                                     std::int64_t workspace_id,
                                                                     std::uint64_t configuration) {
  // The connection's own size comes back once the rows are read; setting it
  // lets the pages past it go.
  const auto own = connection.pragma_number("cache_size");
  if (own) (void)connection.execute(fmt::format("PRAGMA cache_size = {}", -kInventoryCacheKiB));
  auto hashed = hash_inventory(connection, workspace_id, configuration);
  if (own) (void)connection.execute(fmt::format("PRAGMA cache_size = {}", *own));
  return hashed;
}

}  // namespace tarvo::desktop
