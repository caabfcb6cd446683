// The search for a terminal widget in a program's accessibility trees. The
// registry and the bus daemon, which are the system's, name the program's
// applications; the program itself is asked only through calls whose
// time-out is what is left of the search's time, level by level, a level's
// calls sent together. The search walks on its own side rather than ask a
// toolkit to match the whole tree (Collection.GetMatches): a toolkit walks
// every cell of a table for that, and a large spreadsheet would keep its
// program busy long after the search gave up.

#include "platform/desktop/terminal_widgets.hpp"

#include "platform/desktop/accessibility_atspi.hpp"
#include "platform/desktop/atspi_calls.hpp"
#include "platform/desktop/atspi_object.hpp"

#include <algorithm>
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

template <typename T>
std::optional<T> basic_value(tl::expected<DBusMessage*, std::string> reply, int type) {
  if (!reply) return std::nullopt;
  DBusMessageIter iter;
  std::optional<T> value;
  if (dbus_message_iter_init(*reply, &iter) && dbus_message_iter_get_arg_type(&iter) == type) {
    T read{};
    dbus_message_iter_get_basic(&iter, &read);
    value = read;
  }
  dbus_message_unref(*reply);
  return value;
}

// A Properties.Get reply holding an int32.
std::optional<dbus_int32_t> int_property(tl::expected<DBusMessage*, std::string> reply) {
  const auto value = property_value<dbus_int32_t>(std::move(reply), DBUS_TYPE_INT32, "");
  return value ? std::optional(*value) : std::nullopt;
}

// Whether a GetState reply has MANAGES_DESCENDANTS: such an object (a
// table, a long list) makes an accessible for each of its children when
// they are listed, and holds cells, never a terminal.
bool manages_descendants(tl::expected<DBusMessage*, std::string> reply) {
  if (!reply) return false;
  const std::uint64_t bits = reply_state_bits(*reply).value_or(0);
  dbus_message_unref(*reply);
  return (bits >> ATSPI_STATE_MANAGES_DESCENDANTS) & 1u;
}

// How many objects' calls go out together before their replies are read.
constexpr std::size_t kCallsInFlight = 128;

constexpr const char* kTooMany = "the program's accessibility tree passes the search's object bound";
constexpr const char* kTooDeep = "the program's accessibility tree passes the search's depth bound";

// The walk of one application's tree, level by level: first each object's
// role, states and child count, together for a level's objects; then the
// children of those whose children are to be read. The program is never
// asked for more children than the bound leaves room for.
tl::expected<bool, std::string> terminal_by_walk(DBusConnection* bus, const ObjectPath& root, const Deadline& deadline,
                                                 const TreeSearchBounds& bounds, std::size_t& visited) {
  std::vector<ObjectPath> level{root};
  if (++visited > bounds.max_objects) return tl::unexpected(std::string(kTooMany));
  while (!level.empty()) {
    std::vector<ObjectPath> next;
    for (std::size_t start = 0; start < level.size(); start += kCallsInFlight) {
      const std::size_t end = std::min(level.size(), start + kCallsInFlight);
      int left = deadline.left_ms();
      if (left == 0) return tl::unexpected(std::string(kSlow));
      struct Pending {
        std::unique_ptr<CallBatch> batch;
        std::size_t role = 0;
        std::size_t states = 0;
        std::size_t count = 0;
      };
      std::vector<Pending> pending;
      for (std::size_t i = start; i < end; ++i) {
        Pending p{std::make_unique<CallBatch>(bus, level[i].bus_name.c_str(), level[i].path.c_str(), left)};
        p.role = p.batch->call("org.a11y.atspi.Accessible", "GetRole");
        p.states = p.batch->call("org.a11y.atspi.Accessible", "GetState");
        p.count = p.batch->property("ChildCount");
        pending.push_back(std::move(p));
      }
      std::vector<std::size_t> parents;  // indexes into `level`
      for (std::size_t i = 0; i < pending.size(); ++i) {
        const auto role = basic_value<dbus_uint32_t>(pending[i].batch->reply(pending[i].role, kSlow), DBUS_TYPE_UINT32);
        if (role && *role == ATSPI_ROLE_TERMINAL) return true;
        const bool managing = manages_descendants(pending[i].batch->reply(pending[i].states, kSlow));
        const auto count = int_property(pending[i].batch->reply(pending[i].count, kSlow));
        // An object gone since its parent listed it, or without children.
        if (!role || managing || !count || *count <= 0) continue;
        if (level[start + i].depth + 1 > bounds.max_depth) return tl::unexpected(std::string(kTooDeep));
        visited += static_cast<std::size_t>(*count);
        if (visited > bounds.max_objects) return tl::unexpected(std::string(kTooMany));
        parents.push_back(start + i);
      }
      left = deadline.left_ms();
      if (left == 0) return tl::unexpected(std::string(kSlow));
      std::vector<std::pair<std::unique_ptr<CallBatch>, std::size_t>> listing;
      for (std::size_t parent : parents) {
        auto batch = std::make_unique<CallBatch>(bus, level[parent].bus_name.c_str(), level[parent].path.c_str(), left);
        const std::size_t call = batch->call("org.a11y.atspi.Accessible", "GetChildren");
        listing.emplace_back(std::move(batch), call);
      }
      for (std::size_t i = 0; i < listing.size(); ++i) {
        auto children = listing[i].first->reply(listing[i].second, kSlow);
        if (!children) continue;
        // No more than the child count the object gave and the bound took.
        auto listed = object_list(*children, level[parents[i]].depth + 1, bounds.max_objects);
        dbus_message_unref(*children);
        if (!listed) continue;
        for (auto& child : *listed) next.push_back(std::move(child));
      }
      if (next.size() > bounds.max_objects) return tl::unexpected(std::string(kTooMany));
    }
    // A call that found no answer waited out what was left of the time:
    // what it did not say is not known to be no terminal.
    if (deadline.left_ms() == 0) return tl::unexpected(std::string(kSlow));
    level = std::move(next);
  }
  return false;
}

}  // namespace

tl::expected<bool, std::string> holds_terminal_widget(std::uint32_t pid, const TreeSearchBounds& bounds) {
  // The bounds' time is the walk's, not the connection's.
  if (auto ready = init_accessibility(); !ready) return tl::unexpected(ready.error());
  const Deadline deadline(bounds.time);
  auto applications = applications_of(pid);
  if (!applications) return tl::unexpected(std::move(applications).error());
  std::size_t visited = 0;
  std::optional<std::string> undecided;
  for (const Accessible& app_ref : *applications) {
    AtspiObject* base = ATSPI_OBJECT(app_ref.object());
    if (base == nullptr || base->app == nullptr || base->app->bus == nullptr || base->app->bus_name == nullptr ||
        base->path == nullptr) {
      continue;
    }
    const ObjectPath root{base->app->bus_name, base->path, 0};
    auto walked = terminal_by_walk(base->app->bus, root, deadline, bounds, visited);
    if (walked && *walked) return true;
    if (!walked) undecided = std::move(walked).error();
  }
  if (undecided) return tl::unexpected(std::move(*undecided));
  return false;
}

}  // namespace tarvo::platform
