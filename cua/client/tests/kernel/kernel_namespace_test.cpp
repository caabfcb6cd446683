/*
 * Checks how a store is given its kernel namespace and how dropping a conversation uses that
 * namespace to find the kernel to destroy. A store on disk is named by its path, while an
 * in-memory store gets a numbered name that is saved in its settings. The last test fills the
 * process-wide registry with counting kernels under keys built from such names, so it has to empty
 * those slots again before it ends.
 */
#include "cua/client/kernel/kernel_namespace.hpp"

#include "cua/client/kernel/kernel_registry.hpp"
#include "store/migrate.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <charconv>

namespace tarvo::cua_client {
namespace {

store::Store open_migrated(const std::filesystem::path& file) {
  auto store = store::open_store_at(file);
  EXPECT_TRUE(store) << store.error().message();
  EXPECT_TRUE(store::migrate_store(*store));
  return std::move(*store);
}

// Gives nullopt both when the setting has no row and when the query fails.
std::optional<std::string> stored_namespace(store::Store& store) {
  auto statement = store.connection.prepare("SELECT value FROM app_settings WHERE key=?1");
  EXPECT_TRUE(statement && statement->bind(1, kKernelNamespaceSetting));
  auto row = statement->step();
  if (!row || !*row) return std::nullopt;
  return statement->column_text(0);
}

std::uint64_t memory_number(const std::string& name) {
  EXPECT_TRUE(name.starts_with("memory:")) << name;
  std::uint64_t number = 0;
  // The prefix "memory:" is 7 characters long, so "memory:12" leaves "12". Requiring the parse to
  // end at the last digit rejects a name such as "memory:12x".
  const auto digits = std::string_view(name).substr(7);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  EXPECT_TRUE(error == std::errc() && end == digits.data() + digits.size()) << name;
  return number;
}

TEST(CuaKernelNamespace, AFileStoreIsNamedByItsPathAndItsSettingsAreLeftAlone) {
  testing::TempDir dir;
  store::Store store = open_migrated(dir / "tarvo.db");
  // This planted row would win if the store had no file. Finding it unchanged afterwards shows
  // that the path was neither mixed with it nor written over it.
  ASSERT_TRUE(store.connection.execute("INSERT INTO app_settings VALUES(?1, 'memory:99', 0)", kKernelNamespaceSetting));
  EXPECT_EQ(cua_kernel_namespace(store), (dir / "tarvo.db").string());
  EXPECT_EQ(stored_namespace(store), "memory:99");
}

TEST(CuaKernelNamespace, StoresWithoutAFileGetNumberedNamesTheyKeep) {
  store::Store first = open_migrated(":memory:");
  store::Store second = open_migrated(":memory:");
  auto first_name = cua_kernel_namespace(first);
  auto second_name = cua_kernel_namespace(second);
  ASSERT_TRUE(first_name && second_name);
  // Just the step between the two numbers is checked, because other tests in the same process may
  // already have used up numbers.
  EXPECT_EQ(memory_number(*second_name), memory_number(*first_name) + 1);
  EXPECT_EQ(stored_namespace(first), *first_name);
  EXPECT_EQ(cua_kernel_namespace(first), *first_name);
}

TEST(CuaKernelNamespace, AStoredNameIsReturnedWhateverItsForm) {
  for (const char* stored : {"", "not-a-memory-name"}) {
    store::Store store = open_migrated(":memory:");
    ASSERT_TRUE(store.connection.execute("INSERT INTO app_settings VALUES(?1, ?2, 0)", kKernelNamespaceSetting, stored));
    EXPECT_EQ(cua_kernel_namespace(store), stored);
  }
}

TEST(CuaKernelNamespace, AStoreErrorIsReportedAsAStorageError) {
  store::Store store = open_migrated(":memory:");
  ASSERT_TRUE(store.connection.execute("DROP TABLE app_settings"));
  auto name = cua_kernel_namespace(store);
  ASSERT_FALSE(name);
  EXPECT_TRUE(name.error().starts_with("storage error: ")) << name.error();
}

class CountingKernel : public CuaKernel {
 public:
  // Keeps a reference, so the counter has to outlive the kernel.
  explicit CountingKernel(int& stops) : stops_(stops) {}
  ~CountingKernel() override { ++stops_; }

 private:
  int& stops_;
};

TEST(DropCuaKernelForConversation, RemovesOnlyThatConversationsKernel) {
  testing::TempDir dir;
  store::Store store = open_migrated(dir / "tarvo.db");
  store::Store other_store = open_migrated(":memory:");
  const std::string kernel_namespace = *cua_kernel_namespace(store);
  const std::string other_namespace = *cua_kernel_namespace(other_store);
  int stops = 0;
  for (const std::string& key : {cua_kernel_key(kernel_namespace, 7), cua_kernel_key(kernel_namespace, 8),
                                 cua_kernel_key(other_namespace, 7)}) {
    // The handle goes out of scope at the end of each round. If it stayed alive, it would keep the
    // kernel alive after the drop and the counts below would not rise.
    auto slot = cua_kernel_registry().find_or_insert(key);
    ASSERT_TRUE(slot);
    **(*slot)->lock() = std::make_unique<CountingKernel>(stops);
  }

  drop_cua_kernel_for_conversation(store, 42);  // never used computer use
  EXPECT_EQ(stops, 0);
  drop_cua_kernel_for_conversation(store, 7);
  EXPECT_EQ(stops, 1);
  for (const std::string& key : {cua_kernel_key(kernel_namespace, 8), cua_kernel_key(other_namespace, 7)}) {
    EXPECT_NE(**(*cua_kernel_registry().find_or_insert(key))->lock(), nullptr) << key;
  }
  // The lookup inserts a new, empty slot for conversation 7, hence the null kernel.
  EXPECT_EQ(**(*cua_kernel_registry().find_or_insert(cua_kernel_key(kernel_namespace, 7)))->lock(), nullptr);
  // The registry outlives the local counter, so the two remaining kernels must go now: 1 + 2 = 3
  // stops.
  drop_cua_kernel_for_conversation(store, 8);
  drop_cua_kernel_for_conversation(other_store, 7);
  EXPECT_EQ(stops, 3);
}

}  // namespace
}  // namespace tarvo::cua_client
