#pragma once

// A mutex that remembers a holder that failed.
//
// When a guard is released while an exception unwinds past it, whatever it
// protected may be half-changed, so the mutex becomes poisoned: later lock()
// calls return a PoisonError instead of a guard. A caller that knows how to
// recover takes the guard out of the error (into_inner()) and may call
// clear_poison() once the value is sound again.
//
//   PoisonMutex<std::vector<Job>> jobs;
//   auto guard = jobs.lock();
//   if (!guard) return tl::unexpected(guard.error().message());
//   (*guard)->push_back(job);
//
// PoisonMutex<void> guards no value: a plain lock with the same rules.

#include <tl/expected.hpp>

#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace tarvo::common {

inline constexpr std::string_view kPoisonedLockMessage = "poisoned lock: another task failed inside";

template <class T>
class PoisonMutex;

template <class T>
class PoisonGuard {
 public:
  PoisonGuard(PoisonGuard&& other) noexcept
      : owner_(std::exchange(other.owner_, nullptr)), unwinding_at_lock_(other.unwinding_at_lock_) {}
  PoisonGuard& operator=(PoisonGuard&& other) noexcept {
    if (this != &other) {
      release();
      owner_ = std::exchange(other.owner_, nullptr);
      unwinding_at_lock_ = other.unwinding_at_lock_;
    }
    return *this;
  }
  PoisonGuard(const PoisonGuard&) = delete;
  PoisonGuard& operator=(const PoisonGuard&) = delete;
  ~PoisonGuard() { release(); }

  std::add_lvalue_reference_t<T> operator*() const
    requires(!std::is_void_v<T>)
  {
    return owner_->value_;
  }
  std::add_pointer_t<T> operator->() const
    requires(!std::is_void_v<T>)
  {
    return &owner_->value_;
  }

 private:
  friend class PoisonMutex<T>;

  explicit PoisonGuard(PoisonMutex<T>& owner) : owner_(&owner), unwinding_at_lock_(std::uncaught_exceptions()) {}

  void release() noexcept {
    if (owner_ == nullptr) return;
    // More exceptions in flight than when the lock was taken: this guard is
    // being destroyed by unwinding, so its holder did not finish.
    if (std::uncaught_exceptions() > unwinding_at_lock_) owner_->poisoned_.store(true);
    owner_->mutex_.unlock();
    owner_ = nullptr;
  }

  PoisonMutex<T>* owner_;
  int unwinding_at_lock_;
};

// The failure of lock() on a poisoned mutex. It holds the lock: dropping the
// error releases it, into_inner() hands the guard to a caller that recovers.
template <class T>
class PoisonError {
 public:
  explicit PoisonError(PoisonGuard<T> guard) : guard_(std::move(guard)) {}

  std::string message() const { return std::string(kPoisonedLockMessage); }
  PoisonGuard<T> into_inner() && { return std::move(guard_); }

 private:
  PoisonGuard<T> guard_;
};

template <class T>
class PoisonMutex {
  using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

 public:
  using Guard = PoisonGuard<T>;
  using Error = PoisonError<T>;

  PoisonMutex()
    requires std::is_void_v<T>
  = default;
  template <class... Args>
    requires(!std::is_void_v<T>)
  explicit PoisonMutex(Args&&... args) : value_(std::forward<Args>(args)...) {}

  PoisonMutex(const PoisonMutex&) = delete;
  PoisonMutex& operator=(const PoisonMutex&) = delete;

  tl::expected<Guard, Error> lock() {
    mutex_.lock();
    Guard guard(*this);
    if (poisoned_) return tl::unexpected(Error(std::move(guard)));
    return guard;
  }

  // The same without waiting: none while another holder has the mutex.
  std::optional<tl::expected<Guard, Error>> try_lock() {
    if (!mutex_.try_lock()) return std::nullopt;
    Guard guard(*this);
    if (poisoned_) return tl::expected<Guard, Error>(tl::unexpected(Error(std::move(guard))));
    return tl::expected<Guard, Error>(std::move(guard));
  }

  // The guard whether or not the mutex is poisoned.
  Guard lock_ignoring_poison() {
    mutex_.lock();
    return Guard(*this);
  }

  // For a caller that restored the value, usually while still holding the
  // guard it took out of the PoisonError.
  void clear_poison() { poisoned_.store(false); }

 private:
  friend class PoisonGuard<T>;

  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  [[no_unique_address]] Stored value_{};
};

}  // namespace tarvo::common
