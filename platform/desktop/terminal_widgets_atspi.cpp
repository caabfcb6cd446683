// The search for a terminal widget in a program's accessibility trees. The
// registry and the bus daemon, which are the system's, name the program's
// applications; the program itself is asked only through calls whose
// time-out is what is left of the search's time. First one Collection query
// per application (the program walks its own tree and answers once); where
// a toolkit has no Collection, a walk level by level whose calls go out
// together, within the bounds of objects and depth.

#include "platform/desktop/terminal_widgets.hpp"

#include "platform/desktop/accessibility_atspi.hpp"
#include "platform/desktop/atspi_calls.hpp"
#include "platform/desktop/atspi_object.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tarvo::platform {
namespace {

using Clock = std::chrono::steady_clock;

// One object of a program's tree on the accessibility bus.
struct ObjectPath {
  std::string bus_name;
  std::string path;
  std::size_t depth = 0;
};

class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds time) : end_(Clock::now() + time) {}
  // What is left, in whole milliseconds; 0 once it has passed.
  int left_ms() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - Clock::now()).count();
    return left > 0 ? static_cast<int>(std::min<long long>(left, kCallTimeoutMs)) : 0;
  }

 private:
  Clock::time_point end_;
};

constexpr const char* kSlow = "the program did not answer within the search's time";

// The match rule of one role, as org.a11y.atspi.Collection reads it:
// (states, state match, attributes, attribute match, roles, role match,
// interfaces, interface match, invert).
bool append_role_rule(DBusMessageIter* iter, AtspiRole role) {
  DBusMessageIter rule;
  DBusMessageIter array;
  const auto append_int = [](DBusMessageIter* into, dbus_int32_t value) {
    return dbus_message_iter_append_basic(into, DBUS_TYPE_INT32, &value) != 0;
  };
  const auto int_array = [&](DBusMessageIter* into, const dbus_int32_t* values, std::size_t count) {
    if (!dbus_message_iter_open_container(into, DBUS_TYPE_ARRAY, "i", &array)) return false;
    for (std::size_t i = 0; i < count; ++i) {
      if (!append_int(&array, values[i])) return false;
    }
    return dbus_message_iter_close_container(into, &array) != 0;
  };
  const auto empty_array = [&](DBusMessageIter* into, const char* signature) {
    return dbus_message_iter_open_container(into, DBUS_TYPE_ARRAY, signature, &array) &&
           dbus_message_iter_close_container(into, &array);
  };
  const std::array<dbus_int32_t, 2> no_states{0, 0};
  std::array<dbus_int32_t, 4> roles{0, 0, 0, 0};
  const auto bit = static_cast<unsigned>(role);
  roles[bit / 32] = static_cast<dbus_int32_t>(1u << (bit % 32));
  const dbus_bool_t invert = FALSE;
  if (!dbus_message_iter_open_container(iter, DBUS_TYPE_STRUCT, nullptr, &rule)) return false;
  const bool written = int_array(&rule, no_states.data(), no_states.size()) && append_int(&rule, ATSPI_Collection_MATCH_ALL) &&
                       empty_array(&rule, "{ss}") && append_int(&rule, ATSPI_Collection_MATCH_ALL) &&
                       int_array(&rule, roles.data(), roles.size()) && append_int(&rule, ATSPI_Collection_MATCH_ANY) &&
                       empty_array(&rule, "s") && append_int(&rule, ATSPI_Collection_MATCH_ALL) &&
                       dbus_message_iter_append_basic(&rule, DBUS_TYPE_BOOLEAN, &invert);
  if (!dbus_message_iter_close_container(iter, &rule) || !written) return false;
  const dbus_uint32_t sort = ATSPI_Collection_SORT_ORDER_CANONICAL;
  const dbus_int32_t count = 1;
  const dbus_bool_t traverse = TRUE;
  return dbus_message_iter_append_basic(iter, DBUS_TYPE_UINT32, &sort) &&
         dbus_message_iter_append_basic(iter, DBUS_TYPE_INT32, &count) &&
         dbus_message_iter_append_basic(iter, DBUS_TYPE_BOOLEAN, &traverse);
}

// The (bus name, path) pairs of an a(so) reply, at most `limit` of them;
// nothing when the reply is of another shape.
std::optional<std::vector<ObjectPath>> object_list(DBusMessage* reply, std::size_t depth, std::size_t limit) {
  DBusMessageIter iter;
  DBusMessageIter items;
  if (!dbus_message_iter_init(reply, &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_ARRAY ||
      dbus_message_iter_get_element_type(&iter) != DBUS_TYPE_STRUCT) {
    return std::nullopt;
  }
  std::vector<ObjectPath> found;
  dbus_message_iter_recurse(&iter, &items);
  while (dbus_message_iter_get_arg_type(&items) == DBUS_TYPE_STRUCT && found.size() < limit) {
    DBusMessageIter fields;
    dbus_message_iter_recurse(&items, &fields);
    const char* name = nullptr;
    const char* path = nullptr;
    if (dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_STRING) return std::nullopt;
    dbus_message_iter_get_basic(&fields, &name);
    dbus_message_iter_next(&fields);
    if (dbus_message_iter_get_arg_type(&fields) != DBUS_TYPE_OBJECT_PATH) return std::nullopt;
    dbus_message_iter_get_basic(&fields, &path);
    // A null reference ("/org/a11y/atspi/null") names no object.
    if (name != nullptr && path != nullptr && *name != '\0' && std::string_view(path) != "/org/a11y/atspi/null") {
      found.push_back({name, path, depth});
    }
    dbus_message_iter_next(&items);
  }
  return found;
}

std::optional<dbus_uint32_t> role_value(DBusMessage* reply) {
  DBusMessageIter iter;
  if (!dbus_message_iter_init(reply, &iter) || dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_UINT32) {
    return std::nullopt;
  }
  dbus_uint32_t role = 0;
  dbus_message_iter_get_basic(&iter, &role);
  return role;
}

// One Collection query on the application's root: found, none, or nothing
// when the program does not answer it.
std::optional<bool> terminal_by_collection(DBusConnection* bus, const ObjectPath& root, const Deadline& deadline) {
  const int left = deadline.left_ms();
  if (left == 0) return std::nullopt;
  CallBatch batch(bus, root.bus_name.c_str(), root.path.c_str(), left);
  const std::size_t call = batch.call_with("org.a11y.atspi.Collection", "GetMatches",
                                           [](DBusMessageIter* iter) { return append_role_rule(iter, ATSPI_ROLE_TERMINAL); });
  auto reply = batch.reply(call, kSlow);
  if (!reply) return std::nullopt;
  const auto matches = object_list(*reply, 0, 1);
  dbus_message_unref(*reply);
  if (!matches) return std::nullopt;
  return !matches->empty();
}

// How many calls of one level go out before their replies are read.
constexpr std::size_t kCallsInFlight = 128;

// The walk for toolkits without Collection: each object's role and children
// asked together, a level's objects in flight at once.
tl::expected<bool, std::string> terminal_by_walk(DBusConnection* bus, const ObjectPath& root, const Deadline& deadline,
                                                 const TreeSearchBounds& bounds, std::size_t& visited) {
  std::vector<ObjectPath> level{root};
  while (!level.empty()) {
    std::vector<ObjectPath> next;
    for (std::size_t start = 0; start < level.size(); start += kCallsInFlight) {
      const std::size_t end = std::min(level.size(), start + kCallsInFlight);
      if (visited + (end - start) > bounds.max_objects) {
        return tl::unexpected(std::string("the program's accessibility tree passes the search's object bound"));
      }
      const int left = deadline.left_ms();
      if (left == 0) return tl::unexpected(std::string(kSlow));
      struct Pending {
        std::unique_ptr<CallBatch> batch;
        std::size_t role;
        std::size_t children;
      };
      std::vector<Pending> pending;
      for (std::size_t i = start; i < end; ++i) {
        auto batch = std::make_unique<CallBatch>(bus, level[i].bus_name.c_str(), level[i].path.c_str(), left);
        const std::size_t role = batch->call("org.a11y.atspi.Accessible", "GetRole");
        const std::size_t children = batch->call("org.a11y.atspi.Accessible", "GetChildren");
        pending.push_back({std::move(batch), role, children});
      }
      visited += end - start;
      for (std::size_t i = 0; i < pending.size(); ++i) {
        auto role = pending[i].batch->reply(pending[i].role, kSlow);
        if (!role) continue;  // an object gone since its parent listed it
        const auto value = role_value(*role);
        dbus_message_unref(*role);
        if (value && *value == ATSPI_ROLE_TERMINAL) return true;
        auto children = pending[i].batch->reply(pending[i].children, kSlow);
        if (!children) continue;
        const std::size_t depth = level[start + i].depth + 1;
        auto listed = object_list(*children, depth, bounds.max_objects + 1);
        dbus_message_unref(*children);
        if (!listed || listed->empty()) continue;
        if (depth > bounds.max_depth) {
          return tl::unexpected(std::string("the program's accessibility tree passes the search's depth bound"));
        }
        for (auto& child : *listed) next.push_back(std::move(child));
        if (visited + next.size() > bounds.max_objects) {
          return tl::unexpected(std::string("the program's accessibility tree passes the search's object bound"));
        }
      }
      if (deadline.left_ms() == 0) return tl::unexpected(std::string(kSlow));
    }
    level = std::move(next);
  }
  return false;
}

}  // namespace

tl::expected<bool, std::string> holds_terminal_widget(std::uint32_t pid, const TreeSearchBounds& bounds) {
  if (auto ready = init_accessibility(); !ready) return tl::unexpected(ready.error());
  const Deadline deadline(bounds.time);
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (desktop == nullptr) return tl::unexpected(std::string("the accessibility registry is unavailable"));
  const Accessible desktop_ref(desktop);
  GError* error = nullptr;
  const gint apps = atspi_accessible_get_child_count(desktop, &error);
  if (error != nullptr) return tl::unexpected(atspi_error_text(error, "the accessibility registry is unavailable"));
  std::size_t visited = 0;
  std::optional<std::string> undecided;
  for (gint a = 0; a < apps; ++a) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, a, nullptr);
    if (app == nullptr) continue;
    const Accessible app_ref(app);
    if (atspi_accessible_get_process_id(app, nullptr) != pid) continue;
    AtspiObject* base = ATSPI_OBJECT(app);
    if (base == nullptr || base->app == nullptr || base->app->bus == nullptr || base->app->bus_name == nullptr ||
        base->path == nullptr) {
      continue;
    }
    const ObjectPath root{base->app->bus_name, base->path, 0};
    if (const auto found = terminal_by_collection(base->app->bus, root, deadline)) {
      if (*found) return true;
      continue;
    }
    auto walked = terminal_by_walk(base->app->bus, root, deadline, bounds, visited);
    if (walked && *walked) return true;
    if (!walked) undecided = std::move(walked).error();
  }
  if (undecided) return tl::unexpected(std::move(*undecided));
  return false;
}

}  // namespace tarvo::platform
