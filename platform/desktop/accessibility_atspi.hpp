#pragma once

// Other programs' accessibility trees through AT-SPI2 (libatspi): the
// accessible of one application window, its children, the facts of one
// accessible, its identity (the owning bus name and object path) and its
// live value. Each call into the application is bounded by AT-SPI's
// 1000 ms method time-out, so an application that hangs costs at most that
// per call. Every function answers an error text instead of failing hard:
// an accessible whose application went away fails the one call that used
// it.

#include "platform/desktop/windows_x11.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::platform {

// One accessible object, holding its own reference.
class Accessible {
 public:
  Accessible() = default;
  explicit Accessible(void* object);  // takes over a reference
  void* object() const { return object_.get(); }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  std::shared_ptr<void> object_;
};

// Connects to the accessibility bus (once per process) and sets the
// method time-outs to 1000 ms.
tl::expected<void, std::string> init_accessibility();

// The applications the accessibility registry lists for process `pid`
// (connecting first), in its order.
tl::expected<std::vector<Accessible>, std::string> applications_of(std::uint32_t pid);

// The accessible of process `pid`'s top-level window that lies at `bounds`
// (the one showing frame, else the showing frame nearest those bounds).
tl::expected<Accessible, std::string> window_accessible(std::uint32_t pid, const WindowBounds& bounds);

// As the toolkit means them: GTK 4 sets SHOWING on no object inside a
// window and ENABLED on none at all, so there an object shows when it is
// VISIBLE and is enabled when it is SENSITIVE.
struct AccessibleStates {
  bool showing = false;
  bool enabled = false;
  bool focused = false;
  bool editable = false;
};

// An extents rectangle in screen pixels; absent when the object reports
// none (GTK reports hidden parts at INT_MIN).
struct AccessibleExtents {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// Where the window's own coordinates start on the screen: the top-left
// corner of its client area. GTK 4 gives every extent relative to the
// window, whatever coordinates are asked for; they are moved by this.
struct AccessibleOrigin {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// What a walk reads of each object. The role is read first; an object whose
// role cannot be read is gone, and the whole read fails.
struct AccessibleFacts {
  std::string role;  // the role name, "push button", "password text", …
  tl::expected<std::int32_t, std::string> pid = 0;
  tl::expected<AccessibleStates, std::string> states = AccessibleStates{};
  tl::expected<std::optional<AccessibleExtents>, std::string> extents = std::nullopt;
  tl::expected<std::optional<std::string>, std::string> name = std::nullopt;
  tl::expected<std::string, std::string> accessible_id = std::string();
  tl::expected<std::int32_t, std::string> child_count = 0;
  bool has_value = false;  // editable Text, or the Value interface
  // The start of the object's text, read with its other facts when it has a
  // value of Text and is no password field; absent otherwise.
  std::optional<tl::expected<std::string, std::string>> text_prefix;
  // An object of one of the quiet roles without a name, an id or a value:
  // its extents were not asked for (`extents` holds none).
  bool extents_left_out = false;
};

// What a walk asks of each object beyond its facts.
struct FactsRequest {
  // The first that many characters of a value of Text (never a password
  // field's), read with the other facts.
  std::int32_t text_characters = 0;
  // Roles whose objects say nothing of their own unless they have a name,
  // an id or a value; their extents are read only then. Asking a toolkit
  // for extents on the screen costs it a round trip to the X server.
  std::vector<std::string_view> quiet_roles;
};

// The process behind each application one walk meets, asked of the bus
// once per application: a unique bus name is one connection, and so one
// process, for as long as the bus runs. Kept for one walk only.
class AccessiblePids {
 public:
  tl::expected<std::int32_t, std::string> pid_of(const Accessible& accessible);

 private:
  std::vector<std::pair<std::string, std::int32_t>> known_;  // bus name, process id
};

// Extents on the screen, those given relative to the window moved by
// `origin`.
tl::expected<AccessibleFacts, std::string> read_accessible_facts(const Accessible& accessible, AccessiblePids& pids,
                                                                 const AccessibleOrigin& origin,
                                                                 const FactsRequest& request = {});

// The child at `index`; nothing when there is none.
tl::expected<std::optional<Accessible>, std::string> accessible_child(const Accessible& accessible, std::int32_t index);

// "[<bus name>, <object path>]": equal for the same live object only.
tl::expected<std::string, std::string> accessible_identity(const Accessible& accessible);

// The text of the Text interface, else the Value interface's current value
// as text.
tl::expected<std::string, std::string> accessible_value(const Accessible& accessible);

// Live reads, for verification.
tl::expected<std::int32_t, std::string> accessible_pid(const Accessible& accessible);
tl::expected<std::string, std::string> accessible_role(const Accessible& accessible);
tl::expected<std::string, std::string> accessible_id(const Accessible& accessible);
tl::expected<std::optional<std::string>, std::string> accessible_name(const Accessible& accessible);
tl::expected<AccessibleStates, std::string> accessible_states(const Accessible& accessible);
tl::expected<Accessible, std::string> accessible_parent(const Accessible& accessible);
// Whether it has a value to read now: editable Text, or the Value interface.
tl::expected<bool, std::string> accessible_offers_value(const Accessible& accessible);

// The object under `window` (itself included) that has keyboard focus, in
// one Collection query; nothing when none has it.
tl::expected<std::optional<Accessible>, std::string> focused_accessible(const Accessible& window);

inline constexpr const char* kPasswordRole = "password text";

}  // namespace tarvo::platform
