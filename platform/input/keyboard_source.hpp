#pragma once

// The whole keyboard as a shortcut recording sees it: a filter that gets
// every key event of the desktop before any application does, and may
// swallow it, so that the combination being recorded reaches neither other
// applications nor the program's own global shortcuts.
//
// Keys are numbered with the virtual-key codes of the PC keyboard (0x41 'A',
// 0x11 Control, 0x70 F1, ...), the numbering the recorder's key-name table
// uses; an implementation maps its own key identities onto it.
//
// Threading: a source is used by one recording thread at a time. The filter
// runs on that thread, inside dispatch(), never at another moment.

#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tarvo::platform {

struct KeyEvent {
  std::uint32_t key = 0;  // virtual-key code
  bool down = false;      // pressed (or repeated) when true, released when false

  bool operator==(const KeyEvent&) const = default;
};

enum class KeyVerdict { pass, swallow };
using KeyFilter = std::function<KeyVerdict(const KeyEvent&)>;

class KeyboardSource {
 public:
  virtual ~KeyboardSource() = default;

  // Whether any key is held down at this moment, whatever has been
  // dispatched so far.
  virtual bool any_key_down() const = 0;

  // From now on key events wait for dispatch() and go through `filter`.
  // The source keeps its copy of the filter until remove_filter() succeeds.
  virtual tl::expected<void, std::string> install_filter(KeyFilter filter) = 0;
  virtual tl::expected<void, std::string> remove_filter() = 0;

  // Queues a marker behind every event waiting now; dispatch() reports it
  // when it comes through, which proves that events reach the filter.
  virtual tl::expected<void, std::string> post_marker() = 0;

  // Hands up to `limit` waiting events to the filter, in order, stopping
  // right after a marker; true when a marker came through.
  virtual bool dispatch(std::size_t limit) = 0;
};

}  // namespace tarvo::platform
