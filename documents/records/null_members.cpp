/*
 * Strips null object members in place, walking depth first through objects and arrays.
 */
#include "documents/records/null_members.hpp"

namespace tarvo::documents {

using nlohmann::json;

void walk_ui_value(json& value) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end();) {
      if (it->is_null()) {
        // Erasing invalidates the iterator; the returned one already points at the next member.
        it = value.erase(it);
      } else {
        walk_ui_value(*it);
        ++it;
      }
    }
  } else if (value.is_array()) {
    for (json& element : value) walk_ui_value(element);
  }
}

}  // namespace tarvo::documents
