#pragma once

// The process-wide registry of computer-use kernels. A conversation keeps one
// kernel across its turns, so that the application handles and bindings of
// one cua_repl call are still there in the next; kernels are found by the
// kernel key, "<kernel namespace>:<conversation id>".
//
//   auto slot = cua_kernel_registry().find_or_insert(context.kernel_key);
//   if (!slot) return tl::unexpected(slot.error());
//   auto kernel = (*slot)->lock();   // held for the whole call

#include "common/concurrency/poison_mutex.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace tarvo::cua_client {

inline constexpr std::string_view kKernelRegistryPoisoned = "CUA kernel registry poisoned";

// A started kernel host. Destroying it stops the host, so the slot that
// drops the last reference to it is the one that stops it.
class CuaKernel {
 public:
  virtual ~CuaKernel() = default;
};

// Holds nothing or one kernel. Calls of one conversation hold its lock for
// the whole call, so they run one at a time.
using CuaKernelSlot = common::PoisonMutex<std::unique_ptr<CuaKernel>>;

class CuaKernelRegistry {
 public:
  // A new reference to the slot of `key`, inserting an empty slot when the
  // key has none.
  tl::expected<std::shared_ptr<CuaKernelSlot>, std::string> find_or_insert(const std::string& key);

  // Removes the entry of `key`, if any. The removed reference is dropped
  // while the registry is still locked: when no call holds the slot, its
  // kernel is stopped before anyone else can reach the registry. A poisoned
  // registry is left as it is.
  void remove(std::string_view key);

  // Stops every kernel no call is using. A kernel's staging folder holds a
  // copy of Node.js; programs that leave without running destructors call
  // this first so that no copy outlives them.
  void stop_idle_kernels();

 private:
  common::PoisonMutex<std::map<std::string, std::shared_ptr<CuaKernelSlot>, std::less<>>> entries_;
};

// The registry of this process, created on first use.
CuaKernelRegistry& cua_kernel_registry();

// `stop_idle_kernels` on this process's registry, if one was created.
void stop_cua_kernels_before_exit();

// The registry when something has created it; none before that, so clean-up
// paths never create one just to find it empty.
CuaKernelRegistry* cua_kernel_registry_if_created();

// "<namespace>:<conversation id in decimal>".
std::string cua_kernel_key(std::string_view kernel_namespace, std::int64_t conversation_id);

}  // namespace tarvo::cua_client
