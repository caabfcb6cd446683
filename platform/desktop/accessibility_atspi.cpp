#include "platform/desktop/accessibility_atspi.hpp"

#include "platform/desktop/atspi_calls.hpp"
#include "platform/desktop/atspi_object.hpp"

#include <atspi/atspi.h>

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cmath>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

namespace tarvo::platform {
namespace {

std::string take_string(gchar* text) {
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

bool unreadable_extent(const AtspiRect* rect) {
  return rect == nullptr || rect->x == INT_MIN || rect->y == INT_MIN || rect->width < 0 || rect->height < 0;
}

// The extents a toolkit answered, on the screen; none when unreadable.
std::optional<AccessibleExtents> screen_extents(const AtspiRect* rect, bool window_coordinates,
                                                const AccessibleOrigin& origin) {
  if (unreadable_extent(rect) || (window_coordinates && (rect->width == 0 || rect->height == 0))) return std::nullopt;
  AccessibleExtents extents{rect->x, rect->y, rect->width, rect->height};
  if (window_coordinates) {
    extents.x += origin.x;
    extents.y += origin.y;
  }
  return extents;
}

// The interfaces an object implements, read in one call.
struct Interfaces {
  bool component = false;
  bool text = false;
  bool value = false;
};

Interfaces interfaces_of(AtspiAccessible* object) {
  Interfaces found;
  GArray* interfaces = atspi_accessible_get_interfaces(object);
  if (interfaces == nullptr) return found;
  for (guint i = 0; i < interfaces->len; ++i) {
    gchar* name = g_array_index(interfaces, gchar*, i);
    found.component = found.component || g_strcmp0(name, "Component") == 0;
    found.text = found.text || g_strcmp0(name, "Text") == 0;
    found.value = found.value || g_strcmp0(name, "Value") == 0;
    g_free(name);
  }
  g_array_free(interfaces, TRUE);
  return found;
}

bool offers_value(const Interfaces& interfaces, bool editable) {
  return (editable && interfaces.text) || interfaces.value;
}


// A GetExtents reply as the extents on the screen.
tl::expected<std::optional<AccessibleExtents>, std::string> extents_value(tl::expected<DBusMessage*, std::string> reply,
                                                                          bool window_coordinates,
                                                                          const AccessibleOrigin& origin) {
  constexpr const char* kUnavailable = "extents unavailable";
  if (!reply) return tl::unexpected(std::move(reply).error());
  DBusMessageIter iter;
  DBusMessageIter fields;
  dbus_int32_t box[4] = {0, 0, 0, 0};
  bool read = dbus_message_iter_init(*reply, &iter) && dbus_message_iter_get_arg_type(&iter) == DBUS_TYPE_STRUCT;
  if (read) {
    dbus_message_iter_recurse(&iter, &fields);
    for (int i = 0; i < 4 && read; ++i) {
      read = dbus_message_iter_get_arg_type(&fields) == DBUS_TYPE_INT32;
      if (read) dbus_message_iter_get_basic(&fields, &box[i]);
      dbus_message_iter_next(&fields);
    }
  }
  dbus_message_unref(*reply);
  if (!read) return tl::unexpected(std::string(kUnavailable));
  AtspiRect rect{box[0], box[1], box[2], box[3]};
  return screen_extents(&rect, window_coordinates, origin);
}

// The states that matter to a reader, from the state bits.
AccessibleStates states_from_bits(std::uint64_t bits, bool window_coordinates) {
  const auto has = [bits](AtspiStateType state) { return (bits & (std::uint64_t{1} << state)) != 0; };
  AccessibleStates states;
  // SHOWING, or VISIBLE where the toolkit sets no SHOWING.
  states.showing = has(ATSPI_STATE_SHOWING) || (window_coordinates && has(ATSPI_STATE_VISIBLE));
  states.enabled = has(ATSPI_STATE_SENSITIVE) && (window_coordinates || has(ATSPI_STATE_ENABLED));
  states.focused = has(ATSPI_STATE_FOCUSED);
  states.editable = has(ATSPI_STATE_EDITABLE);
  return states;
}

// A GetState reply: two 32-bit words, the low one first.
tl::expected<AccessibleStates, std::string> states_value(tl::expected<DBusMessage*, std::string> reply,
                                                         bool window_coordinates) {
  constexpr const char* kUnavailable = "states unavailable";
  if (!reply) return tl::unexpected(std::string(kUnavailable));
  const std::optional<std::uint64_t> bits = reply_state_bits(*reply);
  dbus_message_unref(*reply);
  if (!bits) return tl::unexpected(std::string(kUnavailable));
  return states_from_bits(*bits, window_coordinates);
}

// A Text.GetText reply.
tl::expected<std::string, std::string> text_value(tl::expected<DBusMessage*, std::string> reply) {
  if (!reply) return tl::unexpected(std::move(reply).error());
  const char* text = nullptr;
  const bool read = dbus_message_get_args(*reply, nullptr, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
  std::string out = read && text != nullptr ? text : "";
  dbus_message_unref(*reply);
  if (!read) return tl::unexpected(std::string("value unavailable"));
  return out;
}

// A GetRole reply as the role's name; a role the library does not name is
// asked for by name.
tl::expected<std::string, std::string> role_of(AtspiAccessible* object, tl::expected<DBusMessage*, std::string> reply) {
  constexpr const char* kGone = "the accessible is gone";
  if (!reply) return tl::unexpected(std::move(reply).error());
  dbus_uint32_t role = ATSPI_ROLE_INVALID;
  const bool read = dbus_message_get_args(*reply, nullptr, DBUS_TYPE_UINT32, &role, DBUS_TYPE_INVALID);
  dbus_message_unref(*reply);
  if (!read) return tl::unexpected(std::string(kGone));
  if (role < ATSPI_ROLE_COUNT && role != ATSPI_ROLE_EXTENDED) {
    if (gchar* name = atspi_role_get_name(static_cast<AtspiRole>(role)); name != nullptr) return take_string(name);
  }
  GError* error = nullptr;
  gchar* name = atspi_accessible_get_role_name(object, &error);
  if (error != nullptr) {
    g_free(name);
    return tl::unexpected(atspi_error_text(error, kGone));
  }
  return take_string(name);
}

}  // namespace

bool reports_window_coordinates(AtspiAccessible* object) {
  // GTK 4 answers the Application interface on its root object only.
  AtspiObject* base = ATSPI_OBJECT(object);
  AtspiAccessible* application = base != nullptr && base->app != nullptr && base->app->root != nullptr
                                     ? base->app->root
                                     : object;
  gchar* name = atspi_accessible_get_toolkit_name(application, nullptr);
  gchar* version = name != nullptr && g_strcmp0(name, "GTK") == 0
                       ? atspi_accessible_get_toolkit_version(application, nullptr)
                       : nullptr;
  const bool gtk4 = version != nullptr && std::atoi(version) >= 4;
  g_free(name);
  g_free(version);
  return gtk4;
}

bool state_displayed(AtspiStateSet* states, bool window_coordinates) {
  if (states == nullptr) return false;
  if (atspi_state_set_contains(states, ATSPI_STATE_SHOWING)) return true;
  return window_coordinates && atspi_state_set_contains(states, ATSPI_STATE_VISIBLE);
}

tl::expected<std::optional<AccessibleExtents>, std::string> read_screen_extents(AtspiAccessible* object,
                                                                               const AccessibleOrigin& origin) {
  AtspiComponent* component = atspi_accessible_get_component_iface(object);
  if (component == nullptr) return std::optional<AccessibleExtents>();
  const bool window_coordinates = reports_window_coordinates(object);
  GError* error = nullptr;
  // Asked for in the coordinates GTK 4 answers in, which spares the
  // program a warning for each object.
  AtspiRect* rect = atspi_component_get_extents(
      component, window_coordinates ? ATSPI_COORD_TYPE_WINDOW : ATSPI_COORD_TYPE_SCREEN, &error);
  g_object_unref(component);
  if (error != nullptr) {
    if (rect != nullptr) g_boxed_free(ATSPI_TYPE_RECT, rect);
    return tl::unexpected(atspi_error_text(error, "extents unavailable"));
  }
  const std::optional<AccessibleExtents> extents = screen_extents(rect, window_coordinates, origin);
  if (rect != nullptr) g_boxed_free(ATSPI_TYPE_RECT, rect);
  return extents;
}

Accessible::Accessible(void* object)
    : object_(object, [](void* o) {
        if (o != nullptr) g_object_unref(o);
      }) {}

namespace {

// Whether a bus the accessibility bus can be found through is there: its
// own address, or a session bus (named, or the user's at its standard
// place). Without either, libdbus would try to start a session bus of its
// own, and libatspi would find nothing on it.
bool accessibility_bus_reachable() {
  for (const char* name : {"AT_SPI_BUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat status {};
  return runtime != nullptr && *runtime == '/' && ::stat((std::string(runtime) + "/bus").c_str(), &status) == 0 &&
         S_ISSOCK(status.st_mode);
}

}  // namespace

tl::expected<void, std::string> init_accessibility() {
  constexpr const char* kUnreachable = "cannot connect to the accessibility bus";
  static std::mutex mutex;
  static std::optional<int> status;
  const std::lock_guard lock(mutex);
  // libatspi is initialised once, and never again after a failure: it is
  // asked only once a bus is there, which a later call may find.
  if (!status) {
    if (!accessibility_bus_reachable()) return tl::unexpected(std::string(kUnreachable));
    status = atspi_init();
    atspi_set_timeout(kCallTimeoutMs, kCallTimeoutMs);
  }
  // 1: already initialised by someone else; 0: now.
  if (*status != 0 && *status != 1) return tl::unexpected(std::string(kUnreachable));
  return {};
}

guint application_pid(AtspiAccessible* application) {
  // Offset by one, so that a process id read is never the null pointer
  // that stands for none.
  constexpr const char* kKey = "tarvo-process-id";
  if (gpointer kept = g_object_get_data(G_OBJECT(application), kKey); kept != nullptr) {
    return static_cast<guint>(GPOINTER_TO_SIZE(kept) - 1);
  }
  GError* error = nullptr;
  const guint pid = atspi_accessible_get_process_id(application, &error);
  if (error != nullptr) {
    g_error_free(error);
    return 0;
  }
  g_object_set_data(G_OBJECT(application), kKey, GSIZE_TO_POINTER(static_cast<gsize>(pid) + 1));
  return pid;
}

tl::expected<std::vector<Accessible>, std::string> applications_of(std::uint32_t pid) {
  if (auto ready = init_accessibility(); !ready) return tl::unexpected(ready.error());
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (desktop == nullptr) return tl::unexpected(std::string("the accessibility registry is unavailable"));
  const Accessible desktop_ref(desktop);
  GError* error = nullptr;
  const gint apps = atspi_accessible_get_child_count(desktop, &error);
  if (error != nullptr) return tl::unexpected(atspi_error_text(error, "the accessibility registry is unavailable"));
  std::vector<Accessible> found;
  for (gint a = 0; a < apps; ++a) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, a, nullptr);
    if (app == nullptr) continue;
    Accessible app_ref(app);
    if (application_pid(app) == pid) found.push_back(std::move(app_ref));
  }
  return found;
}

tl::expected<Accessible, std::string> window_accessible(std::uint32_t pid, const WindowBounds& bounds) {
  auto applications = applications_of(pid);
  if (!applications) return tl::unexpected(std::move(applications).error());
  Accessible best;
  double best_distance = INFINITY;
  int showing_frames = 0;
  for (const Accessible& app_ref : *applications) {
    auto* app = static_cast<AtspiAccessible*>(app_ref.object());
    const gint frames = atspi_accessible_get_child_count(app, nullptr);
    for (gint f = 0; f < frames; ++f) {
      AtspiAccessible* frame = atspi_accessible_get_child_at_index(app, f, nullptr);
      if (frame == nullptr) continue;
      Accessible frame_ref(frame);
      AtspiStateSet* states = atspi_accessible_get_state_set(frame);
      const bool showing = states != nullptr && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
      if (states != nullptr) g_object_unref(states);
      if (!showing) continue;
      ++showing_frames;
      // A frame that gives its extents relative to itself is placed at
      // `bounds` for the comparison.
      auto extents = read_screen_extents(frame, {static_cast<std::int32_t>(bounds.x), static_cast<std::int32_t>(bounds.y)});
      double distance = 1e12;
      if (extents && *extents) {
        const auto& e = **extents;
        distance = std::fabs(e.x - bounds.x) + std::fabs(e.y - bounds.y) + std::fabs(e.width - bounds.width) +
                   std::fabs(e.height - bounds.height);
      }
      if (!best || distance < best_distance) {
        best = frame_ref;
        best_distance = distance;
      }
    }
  }
  if (!best) return tl::unexpected(std::string("no visible Accessibility window frame"));
  (void)showing_frames;
  // Without a running event loop libatspi answers from its cache only an
  // object's interfaces, which it keeps for the object's life; names,
  // roles, states and children are asked of the program on every read, so
  // each walk reads the window anew. The cache is not cleared: clearing it
  // drops the interfaces, and drops the mark that the object's state set
  // was read, after which every read asks for the states once more first.
  return best;
}

tl::expected<std::int32_t, std::string> AccessiblePids::pid_of(const Accessible& accessible) {
  AtspiObject* base = ATSPI_OBJECT(as_atspi(accessible));
  if (base == nullptr || base->app == nullptr || base->app->bus_name == nullptr) return accessible_pid(accessible);
  const std::string_view bus_name = base->app->bus_name;
  for (const auto& [name, pid] : known_) {
    if (name == bus_name) return pid;
  }
  auto pid = accessible_pid(accessible);
  if (pid) known_.emplace_back(std::string(bus_name), *pid);
  return pid;
}

tl::expected<AccessibleFacts, std::string> read_accessible_facts(const Accessible& accessible, AccessiblePids& pids,
                                                                 const AccessibleOrigin& origin,
                                                                 const FactsRequest& request) {
  AtspiAccessible* object = as_atspi(accessible);
  const bool window_coordinates = reports_window_coordinates(object);
  // The role and the states together; what shows then gives its children's
  // count, extents, name and id together.
  CallBatch first(object);
  const std::size_t role_call = first.call("org.a11y.atspi.Accessible", "GetRole");
  const std::size_t states_call = first.call("org.a11y.atspi.Accessible", "GetState");
  auto role = role_of(object, first.reply(role_call, "the accessible is gone"));
  if (!role) return tl::unexpected(std::move(role).error());
  AccessibleFacts facts;
  facts.role = std::move(*role);
  facts.states = states_value(first.reply(states_call, "states unavailable"), window_coordinates);
  facts.pid = pids.pid_of(accessible);
  // What is not showing is never recorded nor walked below: its own texts
  // and its children are not read.
  if (facts.states && !facts.states->showing) return facts;
  const Interfaces interfaces = interfaces_of(object);
  const bool quiet = std::find(request.quiet_roles.begin(), request.quiet_roles.end(), facts.role) !=
                     request.quiet_roles.end();
  CallBatch second(object);
  const std::size_t count_call = second.property("ChildCount");
  const std::size_t extents_call = interfaces.component && !quiet ? second.extents(window_coordinates) : 0;
  const std::size_t name_call = second.property("Name");
  const std::size_t id_call = second.property("AccessibleId");
  // The value shown of a text is its start: the characters asked for go
  // with the rest, and a long document is never read whole.
  const std::int32_t text_characters = request.text_characters;
  const bool read_text = text_characters > 0 && interfaces.text && facts.role != kPasswordRole &&
                         offers_value(interfaces, facts.states && facts.states->editable);
  const std::size_t text_call =
      read_text ? second.call_with("org.a11y.atspi.Text", "GetText",
                                   [&](DBusMessageIter* iter) {
                                     const dbus_int32_t start = 0;
                                     const dbus_int32_t end = text_characters;
                                     return dbus_message_iter_append_basic(iter, DBUS_TYPE_INT32, &start) &&
                                            dbus_message_iter_append_basic(iter, DBUS_TYPE_INT32, &end);
                                   })
                : 0;
  facts.child_count = property_value<std::int32_t>(second.reply(count_call, "child count unavailable"), DBUS_TYPE_INT32,
                                                   "child count unavailable");
  if (interfaces.component && !quiet) {
    facts.extents = extents_value(second.reply(extents_call, "extents unavailable"), window_coordinates, origin);
  }
  auto name = property_value<std::string>(second.reply(name_call, "name unavailable"), DBUS_TYPE_STRING, "name unavailable");
  if (name) facts.name = std::optional<std::string>(std::move(*name));
  else facts.name = tl::unexpected(std::move(name).error());
  facts.accessible_id = property_value<std::string>(second.reply(id_call, "accessible id unavailable"), DBUS_TYPE_STRING,
                                                    "accessible id unavailable");
  // Editable text and ranges carry a value; a label's text is its name.
  facts.has_value = offers_value(interfaces, facts.states && facts.states->editable);
  if (read_text) facts.text_prefix = text_value(second.reply(text_call, "value unavailable"));
  if (quiet && interfaces.component) {
    const bool says_nothing = facts.name && *facts.name && (*facts.name)->empty() && facts.accessible_id &&
                              facts.accessible_id->empty() && !facts.has_value;
    if (says_nothing) {
      facts.extents_left_out = true;
    } else {
      CallBatch third(object);
      const std::size_t call = third.extents(window_coordinates);
      facts.extents = extents_value(third.reply(call, "extents unavailable"), window_coordinates, origin);
    }
  }
  return facts;
}

tl::expected<std::optional<Accessible>, std::string> accessible_child(const Accessible& accessible,
                                                                      std::int32_t index) {
  GError* error = nullptr;
  AtspiAccessible* child = atspi_accessible_get_child_at_index(as_atspi(accessible), index, &error);
  if (error != nullptr) {
    if (child != nullptr) g_object_unref(child);
    return tl::unexpected(atspi_error_text(error, "child unavailable"));
  }
  if (child == nullptr) return std::optional<Accessible>();
  return std::optional<Accessible>(Accessible(child));
}

tl::expected<std::string, std::string> accessible_identity(const Accessible& accessible) {
  AtspiAccessible* object = as_atspi(accessible);
  AtspiObject* base = ATSPI_OBJECT(object);
  if (base == nullptr || base->app == nullptr || base->app->bus_name == nullptr || base->path == nullptr) {
    return tl::unexpected(std::string("Missing AT-SPI runtime identity"));
  }
  return std::string("[") + base->app->bus_name + ", " + base->path + "]";
}

tl::expected<std::string, std::string> accessible_value(const Accessible& accessible) {
  AtspiAccessible* object = as_atspi(accessible);
  GError* error = nullptr;
  if (AtspiText* text = atspi_accessible_get_text_iface(object); text != nullptr) {
    const gint length = atspi_text_get_character_count(text, &error);
    gchar* content = error == nullptr ? atspi_text_get_text(text, 0, length, &error) : nullptr;
    g_object_unref(text);
    if (error != nullptr) {
      g_free(content);
      return tl::unexpected(atspi_error_text(error, "value unavailable"));
    }
    return take_string(content);
  }
  if (AtspiValue* value = atspi_accessible_get_value_iface(object); value != nullptr) {
    gchar* shown = atspi_value_get_text(value, &error);
    if (error == nullptr && (shown == nullptr || *shown == '\0')) {
      g_free(shown);
      shown = nullptr;
      const gdouble current = atspi_value_get_current_value(value, &error);
      if (error == nullptr) shown = g_strdup_printf("%g", current);
    }
    g_object_unref(value);
    if (error != nullptr) {
      g_free(shown);
      return tl::unexpected(atspi_error_text(error, "value unavailable"));
    }
    return take_string(shown);
  }
  return tl::unexpected(std::string("the element offers no value"));
}

tl::expected<std::int32_t, std::string> accessible_pid(const Accessible& accessible) {
  GError* error = nullptr;
  const guint pid = atspi_accessible_get_process_id(as_atspi(accessible), &error);
  if (error != nullptr) return tl::unexpected(atspi_error_text(error, "process id unavailable"));
  return static_cast<std::int32_t>(pid);
}

tl::expected<std::string, std::string> accessible_role(const Accessible& accessible) {
  GError* error = nullptr;
  gchar* role = atspi_accessible_get_role_name(as_atspi(accessible), &error);
  if (error != nullptr) {
    g_free(role);
    return tl::unexpected(atspi_error_text(error, "role unavailable"));
  }
  return take_string(role);
}

tl::expected<std::string, std::string> accessible_id(const Accessible& accessible) {
  GError* error = nullptr;
  gchar* id = atspi_accessible_get_accessible_id(as_atspi(accessible), &error);
  if (error != nullptr) {
    g_free(id);
    return tl::unexpected(atspi_error_text(error, "accessible id unavailable"));
  }
  return take_string(id);
}

tl::expected<std::optional<std::string>, std::string> accessible_name(const Accessible& accessible) {
  GError* error = nullptr;
  gchar* name = atspi_accessible_get_name(as_atspi(accessible), &error);
  if (error != nullptr) {
    g_free(name);
    return tl::unexpected(atspi_error_text(error, "name unavailable"));
  }
  if (name == nullptr) return std::optional<std::string>();
  return std::optional<std::string>(take_string(name));
}

tl::expected<AccessibleStates, std::string> accessible_states(const Accessible& accessible) {
  AtspiStateSet* set = atspi_accessible_get_state_set(as_atspi(accessible));
  if (set == nullptr) return tl::unexpected(std::string("states unavailable"));
  // The set was read just now; its bits are the object's states.
  const AccessibleStates states =
      states_from_bits(static_cast<std::uint64_t>(set->states), reports_window_coordinates(as_atspi(accessible)));
  g_object_unref(set);
  return states;
}

tl::expected<Accessible, std::string> accessible_parent(const Accessible& accessible) {
  GError* error = nullptr;
  AtspiAccessible* parent = atspi_accessible_get_parent(as_atspi(accessible), &error);
  if (error != nullptr) {
    if (parent != nullptr) g_object_unref(parent);
    return tl::unexpected(atspi_error_text(error, "parent unavailable"));
  }
  if (parent == nullptr) return tl::unexpected(std::string("no parent"));
  return Accessible(parent);
}

tl::expected<bool, std::string> accessible_offers_value(const Accessible& accessible) {
  auto states = accessible_states(accessible);
  if (!states) return tl::unexpected(states.error());
  return offers_value(interfaces_of(as_atspi(accessible)), states->editable);
}

namespace {

// One Collection query; nothing when the object does not answer it.
std::optional<std::optional<Accessible>> focused_by_collection(AtspiAccessible* root) {
  AtspiCollection* collection = atspi_accessible_get_collection_iface(root);
  if (collection == nullptr) return std::nullopt;
  GArray* wanted = g_array_new(FALSE, FALSE, sizeof(AtspiStateType));
  const AtspiStateType focused = ATSPI_STATE_FOCUSED;
  g_array_append_val(wanted, focused);
  AtspiStateSet* states = atspi_state_set_new(wanted);
  g_array_free(wanted, TRUE);
  AtspiMatchRule* rule = atspi_match_rule_new(states, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL,
                                              nullptr, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL,
                                              FALSE);
  g_object_unref(states);
  GError* error = nullptr;
  GArray* matches = atspi_collection_get_matches(collection, rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, &error);
  g_object_unref(rule);
  g_object_unref(collection);
  if (error != nullptr) {
    g_error_free(error);
    if (matches != nullptr) g_array_free(matches, TRUE);
    return std::nullopt;
  }
  std::optional<Accessible> found;
  if (matches != nullptr) {
    for (guint i = 0; i < matches->len; ++i) {
      AtspiAccessible* match = g_array_index(matches, AtspiAccessible*, i);
      if (match == nullptr) continue;
      if (!found) found = Accessible(match);
      else g_object_unref(match);
    }
    g_array_free(matches, TRUE);
  }
  return found;
}

// Bounds the walk of a window that answers no Collection query.
constexpr int kFocusWalkLimit = 4000;

struct FocusStates {
  bool showing = false;
  bool focused = false;
};

FocusStates focus_states(AtspiAccessible* object) {
  AtspiStateSet* states = atspi_accessible_get_state_set(object);
  FocusStates read;
  if (states != nullptr) {
    read.showing = state_displayed(states, reports_window_coordinates(object));
    read.focused = atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
    g_object_unref(states);
  }
  return read;
}

}  // namespace

tl::expected<std::optional<Accessible>, std::string> focused_accessible(const Accessible& window) {
  AtspiAccessible* root = as_atspi(window);
  if (focus_states(root).focused) return std::optional<Accessible>(window);
  if (auto found = focused_by_collection(root)) return *found;
  // Toolkits without the Collection interface: the same search by walking
  // the showing objects.
  std::vector<Accessible> pending{window};
  int visited = 0;
  while (!pending.empty() && visited < kFocusWalkLimit) {
    const Accessible at = std::move(pending.back());
    pending.pop_back();
    ++visited;
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(as_atspi(at), &error);
    if (error != nullptr) return tl::unexpected(atspi_error_text(error, "focus unavailable"));
    for (gint i = count - 1; i >= 0; --i) {
      AtspiAccessible* child = atspi_accessible_get_child_at_index(as_atspi(at), i, nullptr);
      if (child == nullptr) continue;
      Accessible held(child);
      const FocusStates states = focus_states(child);
      if (states.focused) return std::optional<Accessible>(held);
      if (states.showing) pending.push_back(std::move(held));
    }
  }
  return std::optional<Accessible>();
}

}  // namespace tarvo::platform
