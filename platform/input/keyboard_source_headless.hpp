#pragma once

// A keyboard without hardware: tests press and release keys by code, also
// at the moment a filter is being installed, make single operations fail,
// and read back which events reached the applications and which the filter
// swallowed.

#include "platform/input/keyboard_source.hpp"

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace tarvo::platform {

class HeadlessKeyboard final : public KeyboardSource {
 public:
  enum class Operation { install_filter, remove_filter, post_marker };

  // ---- KeyboardSource
  bool any_key_down() const override;
  tl::expected<void, std::string> install_filter(KeyFilter filter) override;
  tl::expected<void, std::string> remove_filter() override;
  tl::expected<void, std::string> post_marker() override;
  bool dispatch(std::size_t limit) override;

  // ---- the user
  // With a filter installed the event waits for dispatch(); without one it
  // goes straight to the applications.
  void press(std::uint32_t key);
  void release(std::uint32_t key);
  // Key changes made once, right after the next filter is installed: while
  // it is still starting, before any marker.
  void on_next_install(std::vector<KeyEvent> events);

  // ---- failures
  // The operation fails with `error` until cleared with nullopt.
  void set_failure(Operation operation, std::optional<std::string> error);
  // Markers are accepted but never come through, as when nothing pumps the
  // queue.
  void lose_markers(bool lost = true);

  // ---- what happened
  // Events that reached the applications (passed by the filter, made with
  // no filter installed, or still waiting when the filter went), in order.
  std::vector<KeyEvent> delivered() const;
  std::vector<KeyEvent> swallowed() const;
  bool filter_installed() const;

 private:
  struct Marker {};
  using Item = std::variant<KeyEvent, Marker>;

  void apply_locked(const KeyEvent& event);
  tl::expected<void, std::string> failure_locked(Operation operation) const;

  mutable std::mutex mutex_;
  std::set<std::uint32_t> down_;
  std::optional<KeyFilter> filter_;
  std::deque<Item> queue_;
  std::vector<KeyEvent> on_install_;
  std::map<Operation, std::string> failures_;
  bool markers_lost_ = false;
  std::vector<KeyEvent> delivered_;
  std::vector<KeyEvent> swallowed_;
};

}  // namespace tarvo::platform
