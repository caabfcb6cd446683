// The count, deadline and stop of a picture's decode; see decode_work.hpp.

#include "documents/images/decode/decode_work.hpp"

#include <algorithm>
#include <atomic>
#include <fmt/format.h>
#include <utility>

namespace tarvo::documents {
namespace {

// Thread-local state ties the two classes to the free functions. A DecodeScope swaps the thread's
// stop and deadline, a DecodeWork copies both when it is built, and the size, charge and side
// checks reach that object through t_current. A scope opened after the DecodeWork therefore
// doesn't change its limits, and work charged from another thread isn't counted on it.
thread_local DecodeWork* t_current = nullptr;
thread_local std::stop_token t_stop;
thread_local std::chrono::steady_clock::duration t_deadline = kDecodeDeadline;
thread_local uint64_t t_last_work = 0;
std::atomic<uint64_t> g_decodes_begun{0};

}  // namespace

DecodeScope::DecodeScope(std::stop_token stop, std::chrono::steady_clock::duration deadline)
    : previous_stop_(std::exchange(t_stop, std::move(stop))), previous_deadline_(std::exchange(t_deadline, deadline)) {}

DecodeScope::~DecodeScope() {
  t_stop = std::move(previous_stop_);
  t_deadline = previous_deadline_;
}

DecodeWork::DecodeWork(uint64_t max_side)
    : outer_(t_current), max_side_(max_side), deadline_(std::chrono::steady_clock::now() + t_deadline), stop_(t_stop) {
  // A nested decode never becomes current, so its own side limit and deadline go unused.
  if (outer_ != nullptr) return;
  t_current = this;
  g_decodes_begun.fetch_add(1, std::memory_order_relaxed);
}

DecodeWork::~DecodeWork() {
  // A nested decode ends here, leaving the outer one current and t_last_work untouched.
  if (t_current != this) return;
  t_current = nullptr;
  t_last_work = spent_;
}

void size_decode_work(uint64_t width, uint64_t height) {
  DecodeWork* work = t_current;
  if (work == nullptr) return;
  // The pixel limit keeps both sides within 32 bits before a decoder gets
  // here, so the products cannot wrap.
  const uint64_t budget = std::max(kDecodeLeastWork, width * height * kDecodeWorkPerPixel);
  // 1000x1000 gives 32,000,000 units and replaces the starting 4,194,304; a later 100x100 changes
  // nothing.
  if (budget > work->budget_) {
    work->budget_ = budget;
    work->width_ = width;
    work->height_ = height;
  }
}

std::optional<std::string> charge_decode_work(uint64_t units) {
  DecodeWork* work = t_current;
  if (work == nullptr) return std::nullopt;
  work->spent_ += units;
  // Tested before the budget, so a stopped decode reports the stop even when overspent. Charging 0
  // units still polls stop and deadline.
  if (work->stop_.stop_requested()) return std::string(kDecodeStopped);
  // Spending exactly the budget still passes.
  if (work->spent_ > work->budget_) {
    return fmt::format("image decoding needs more work than a picture of {}x{} pixels takes", work->width_,
                       work->height_);
  }
  if (std::chrono::steady_clock::now() > work->deadline_) {
    return fmt::format("{} {} s", kDecodeTookTooLong,
                       std::chrono::duration_cast<std::chrono::seconds>(t_deadline).count());
  }
  return std::nullopt;
}

std::optional<std::string> side_limit_failure(uint64_t width, uint64_t height) {
  const DecodeWork* work = t_current;
  if (work == nullptr || (width <= work->max_side_ && height <= work->max_side_)) return std::nullopt;
  return fmt::format("image of {}x{} pixels exceeds the limit of {} pixels a side", width, height, work->max_side_);
}

uint64_t last_decode_work() { return t_last_work; }

uint64_t decodes_begun() { return g_decodes_begun.load(std::memory_order_relaxed); }

// Reads the scope's token directly, so it answers even with no decode current.
bool decode_stop_requested() { return t_stop.stop_requested(); }

}  // namespace tarvo::documents
