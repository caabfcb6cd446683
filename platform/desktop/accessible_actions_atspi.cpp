#include "platform/desktop/accessible_actions.hpp"

#include "platform/desktop/atspi_object.hpp"

#include <atspi/atspi.h>

#include <climits>
#include <functional>

namespace tarvo::platform {
namespace {

// libatspi keeps what it read until events a main loop would deliver tell
// it otherwise; the service runs none, so every read starts afresh.
AtspiAccessible* fresh(const Accessible& accessible) {
  AtspiAccessible* object = as_atspi(accessible);
  atspi_accessible_clear_cache(object);
  return object;
}

template <typename Interface>
struct Held {
  Interface* object;
  ~Held() {
    if (object != nullptr) g_object_unref(object);
  }
};

}  // namespace

tl::expected<std::vector<std::string>, std::string> accessible_action_names(const Accessible& accessible) {
  Held<AtspiAction> action{atspi_accessible_get_action_iface(fresh(accessible))};
  std::vector<std::string> names;
  if (action.object == nullptr) return names;
  GError* error = nullptr;
  const gint count = atspi_action_get_n_actions(action.object, &error);
  if (error != nullptr) return tl::unexpected(atspi_error_text(error, "actions unavailable"));
  for (gint i = 0; i < count; ++i) {
    gchar* name = atspi_action_get_action_name(action.object, i, &error);
    if (error != nullptr) {
      g_free(name);
      return tl::unexpected(atspi_error_text(error, "action name unavailable"));
    }
    names.emplace_back(name != nullptr ? name : "");
    g_free(name);
  }
  return names;
}

tl::expected<void, std::string> do_accessible_action(const Accessible& accessible, std::string_view name) {
  auto names = accessible_action_names(accessible);
  if (!names) return tl::unexpected(names.error());
  for (std::size_t i = 0; i < names->size(); ++i) {
    if ((*names)[i] != name) continue;
    Held<AtspiAction> action{atspi_accessible_get_action_iface(as_atspi(accessible))};
    if (action.object == nullptr) break;
    GError* error = nullptr;
    const gboolean done = atspi_action_do_action(action.object, static_cast<gint>(i), &error);
    if (error != nullptr) return tl::unexpected(atspi_error_text(error, "action failed"));
    if (!done) return tl::unexpected("the element refused the action " + std::string(name));
    return {};
  }
  return tl::unexpected("the element offers no action " + std::string(name));
}

tl::expected<void, std::string> set_accessible_text(const Accessible& accessible, const std::string& text) {
  Held<AtspiEditableText> editable{atspi_accessible_get_editable_text_iface(fresh(accessible))};
  if (editable.object == nullptr) return tl::unexpected(std::string("the element offers no editable text"));
  GError* error = nullptr;
  const gboolean done = atspi_editable_text_set_text_contents(editable.object, text.c_str(), &error);
  if (error != nullptr) return tl::unexpected(atspi_error_text(error, "the text cannot be set"));
  if (!done) return tl::unexpected(std::string("the element refused the text"));
  return {};
}

tl::expected<std::optional<AccessibleRange>, std::string> accessible_range(const Accessible& accessible) {
  Held<AtspiValue> value{atspi_accessible_get_value_iface(fresh(accessible))};
  if (value.object == nullptr) return std::optional<AccessibleRange>();
  GError* error = nullptr;
  AccessibleRange range;
  range.minimum = atspi_value_get_minimum_value(value.object, &error);
  if (error == nullptr) range.maximum = atspi_value_get_maximum_value(value.object, &error);
  if (error == nullptr) range.current = atspi_value_get_current_value(value.object, &error);
  if (error != nullptr) return tl::unexpected(atspi_error_text(error, "the value range cannot be read"));
  return std::optional<AccessibleRange>(range);
}

tl::expected<void, std::string> set_accessible_range_value(const Accessible& accessible, double number) {
  Held<AtspiValue> value{atspi_accessible_get_value_iface(fresh(accessible))};
  if (value.object == nullptr) return tl::unexpected(std::string("the element offers no value range"));
  GError* error = nullptr;
  const gboolean done = atspi_value_set_current_value(value.object, number, &error);
  if (error != nullptr) return tl::unexpected(atspi_error_text(error, "the value cannot be set"));
  if (!done) return tl::unexpected(std::string("the element refused the value"));
  return {};
}

tl::expected<std::string, std::string> accessible_text(const Accessible& accessible, std::int32_t limit) {
  Held<AtspiText> text{atspi_accessible_get_text_iface(fresh(accessible))};
  if (text.object == nullptr) return tl::unexpected(std::string("the element offers no text"));
  GError* error = nullptr;
  gint count = atspi_text_get_character_count(text.object, &error);
  if (error != nullptr) return tl::unexpected(atspi_error_text(error, "the text cannot be read"));
  if (count > limit) count = limit;
  gchar* content = atspi_text_get_text(text.object, 0, count, &error);
  if (error != nullptr) {
    g_free(content);
    return tl::unexpected(atspi_error_text(error, "the text cannot be read"));
  }
  std::string out = content != nullptr ? content : "";
  g_free(content);
  return out;
}

tl::expected<void, std::string> select_accessible_text(const Accessible& accessible, std::int32_t start,
                                                       std::int32_t end) {
  Held<AtspiText> text{atspi_accessible_get_text_iface(fresh(accessible))};
  if (text.object == nullptr) return tl::unexpected(std::string("the element offers no text"));
  GError* error = nullptr;
  if (start == end) {
    const gint selections = atspi_text_get_n_selections(text.object, &error);
    for (gint i = selections - 1; error == nullptr && i >= 0; --i) atspi_text_remove_selection(text.object, i, &error);
    if (error == nullptr) atspi_text_set_caret_offset(text.object, start, &error);
    if (error != nullptr) return tl::unexpected(atspi_error_text(error, "the caret cannot be placed"));
    return {};
  }
  const gint selections = atspi_text_get_n_selections(text.object, &error);
  gboolean done = FALSE;
  if (error == nullptr) {
    done = selections > 0 ? atspi_text_set_selection(text.object, 0, start, end, &error)
                          : atspi_text_add_selection(text.object, start, end, &error);
  }
  if (error != nullptr) return tl::unexpected(atspi_error_text(error, "the selection cannot be set"));
  if (!done) return tl::unexpected(std::string("the element refused the selection"));
  return {};
}

tl::expected<std::vector<std::pair<std::int32_t, std::int32_t>>, std::string> accessible_selections(
    const Accessible& accessible) {
  Held<AtspiText> text{atspi_accessible_get_text_iface(fresh(accessible))};
  if (text.object == nullptr) return tl::unexpected(std::string("the element offers no text"));
  GError* error = nullptr;
  std::vector<std::pair<std::int32_t, std::int32_t>> ranges;
  const gint count = atspi_text_get_n_selections(text.object, &error);
  for (gint i = 0; error == nullptr && i < count; ++i) {
    AtspiRange* range = atspi_text_get_selection(text.object, i, &error);
    if (range != nullptr) {
      if (range->start_offset != range->end_offset) ranges.emplace_back(range->start_offset, range->end_offset);
      g_free(range);
    }
  }
  if (error == nullptr && ranges.empty()) {
    const gint caret = atspi_text_get_caret_offset(text.object, &error);
    if (error == nullptr) ranges.emplace_back(caret, caret);
  }
  if (error != nullptr) return tl::unexpected(atspi_error_text(error, "the selection cannot be read"));
  return ranges;
}

tl::expected<void, std::string> grab_accessible_focus(const Accessible& accessible) {
  Held<AtspiComponent> component{atspi_accessible_get_component_iface(fresh(accessible))};
  if (component.object == nullptr) return tl::unexpected(std::string("the element cannot take the focus"));
  GError* error = nullptr;
  const gboolean done = atspi_component_grab_focus(component.object, &error);
  if (error != nullptr) return tl::unexpected(atspi_error_text(error, "the focus cannot be moved"));
  if (!done) return tl::unexpected(std::string("the element refused the focus"));
  return {};
}

tl::expected<std::optional<AccessibleExtents>, std::string> accessible_extents(const Accessible& accessible,
                                                                              const AccessibleOrigin& origin) {
  return read_screen_extents(fresh(accessible), origin);
}

tl::expected<std::optional<Accessible>, std::string> focused_accessible(const Accessible& root, std::size_t limit) {
  std::size_t visited = 0;
  std::function<std::optional<Accessible>(const Accessible&)> visit = [&](const Accessible& node) -> std::optional<Accessible> {
    if (++visited > limit) return std::nullopt;
    AtspiAccessible* object = fresh(node);
    AtspiStateSet* states = atspi_accessible_get_state_set(object);
    bool focused = false, showing = true;
    if (states != nullptr) {
      focused = atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
      showing = state_displayed(states, reports_window_coordinates(object));
      g_object_unref(states);
    }
    if (focused) return node;
    if (!showing) return std::nullopt;
    const gint children = atspi_accessible_get_child_count(object, nullptr);
    for (gint i = 0; i < children && visited <= limit; ++i) {
      AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, nullptr);
      if (child == nullptr) continue;
      if (auto found = visit(Accessible(child))) return found;
    }
    return std::nullopt;
  };
  return visit(root);
}

}  // namespace tarvo::platform
