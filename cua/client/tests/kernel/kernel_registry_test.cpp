/*
 * Checks that the registry hands out one shared slot per key, and that a kernel lives as long as
 * something still holds its slot. Removing a key gives up the registry's hold, so the kernel is
 * destroyed at once or when the last caller lets go. Most tests use a registry of their own, and
 * the last one uses the process-wide instance.
 */
#include "cua/client/kernel/kernel_registry.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace tarvo::cua_client {
namespace {

// Counts its own stops, as a kernel host stops when it is destroyed.
class CountingKernel : public CuaKernel {
 public:
  explicit CountingKernel(std::shared_ptr<int> stops) : stops_(std::move(stops)) {}
  ~CountingKernel() override { ++*stops_; }

 private:
  // Shared because the tests declare the registry before the counter: the counter's local handle
  // goes first, and a kernel still in the registry would then count into freed memory.
  std::shared_ptr<int> stops_;
};

void start_kernel(CuaKernelSlot& slot, const std::shared_ptr<int>& stops) {
  // The guard is released on return, so callers can lock the slot again.
  auto kernel = slot.lock();
  ASSERT_TRUE(kernel);
  **kernel = std::make_unique<CountingKernel>(stops);
}

TEST(CuaKernelRegistry, OneSlotPerKeyUntilRemoved) {
  CuaKernelRegistry registry;
  auto first = registry.find_or_insert("ns:7");
  auto again = registry.find_or_insert("ns:7");
  auto other = registry.find_or_insert("other:7");
  ASSERT_TRUE(first && again && other);
  EXPECT_EQ(*first, *again);
  EXPECT_NE(*first, *other);
  // A new slot holds no kernel.
  EXPECT_EQ(**(*first)->lock(), nullptr);

  registry.remove("ns:7");
  auto fresh = registry.find_or_insert("ns:7");
  ASSERT_TRUE(fresh);
  // The old slot is still held by first, so its address cannot be reused and the comparison is
  // meaningful.
  EXPECT_NE(*fresh, *first);
  EXPECT_EQ(*registry.find_or_insert("other:7"), *other);
}

TEST(CuaKernelRegistry, RemovalStopsAnIdleKernelAtOnce) {
  CuaKernelRegistry registry;
  const auto stops = std::make_shared<int>(0);
  {
    // The inner scope ends this handle, which leaves the registry as the slot's last holder.
    auto slot = registry.find_or_insert("ns:1");
    ASSERT_TRUE(slot);
    start_kernel(**slot, stops);
  }
  registry.remove("ns:2");  // another conversation: nothing happens
  EXPECT_EQ(*stops, 0);
  registry.remove("ns:1");
  EXPECT_EQ(*stops, 1);
}

TEST(CuaKernelRegistry, ACallHoldingTheSlotKeepsItsKernelUntilItLetsGo) {
  CuaKernelRegistry registry;
  const auto stops = std::make_shared<int>(0);
  auto held = registry.find_or_insert("ns:3");
  ASSERT_TRUE(held);
  start_kernel(**held, stops);
  registry.remove("ns:3");
  EXPECT_EQ(*stops, 0);
  EXPECT_NE(**(*held)->lock(), nullptr);
  held->reset();
  EXPECT_EQ(*stops, 1);
}

TEST(CuaKernelRegistry, KeyNamesTheNamespaceAndTheConversation) {
  EXPECT_EQ(cua_kernel_key("/data/tarvo.db", 7), "/data/tarvo.db:7");
  // The number follows the last colon, since the namespace may contain colons itself.
  EXPECT_EQ(cua_kernel_key("memory:2", -5), "memory:2:-5");
  EXPECT_NE(cua_kernel_key("memory:1", 7), cua_kernel_key("memory:2", 7));
}

TEST(CuaKernelRegistry, TheProcessRegistryIsCreatedOnFirstUse) {
  CuaKernelRegistry& registry = cua_kernel_registry();
  EXPECT_EQ(cua_kernel_registry_if_created(), &registry);
  EXPECT_EQ(&cua_kernel_registry(), &registry);
}

}  // namespace
}  // namespace tarvo::cua_client
