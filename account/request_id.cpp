/*
 * Joins the process id, the wall clock and an atomic counter into one text, with no lock and no
 * state other than the counter.
 */
#include "account/request_id.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>

namespace tarvo::account {
namespace {

std::atomic<std::uint64_t> request_counter{0};

}  // namespace

std::string new_request_id() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // A clock set before 1970 counts as the epoch itself.
  const std::uint64_t time = nanoseconds > 0 ? static_cast<std::uint64_t>(nanoseconds) : 0;
  const auto pid = static_cast<std::uint32_t>(::getpid());
  // Relaxed order is enough: fetch_add still hands each caller a different value, and no other
  // data is published through the counter.
  const std::uint64_t count = request_counter.fetch_add(1, std::memory_order_relaxed);
  return fmt::format("tv-{:x}-{:x}-{:x}", pid, time, count);
}

}  // namespace tarvo::account
