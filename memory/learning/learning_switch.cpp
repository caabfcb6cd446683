/*
 * Reads two app settings afresh on each call and turns their text into a bool and a message id,
 * with absent settings given defaults.
 */
#include "memory/learning/learning_switch.hpp"

#include "common/try.hpp"
#include "memory/app_settings.hpp"

#include <charconv>

namespace tarvo::memory {

tl::expected<bool, MemoryError> learning_enabled(store::Connection& connection) {
  const auto value = TRY(get_app_setting(connection, kMemoryLearningEnabledSetting));
  return !value || *value != "false";
}

tl::expected<std::int64_t, MemoryError> ignore_through_message_id(store::Connection& connection) {
  const auto value = TRY(get_app_setting(connection, kIgnoreThroughMessageIdSetting));
  if (!value) return 0;
  std::int64_t id = 0;
  const char* end = value->data() + value->size();
  auto [stop, error] = std::from_chars(value->data(), end, id);
  // The whole value must be digits, with at most a leading minus: "12x" stops early and reads as
  // 0, not 12.
  if (error != std::errc() || stop != end) return 0;
  return id;
}

}  // namespace tarvo::memory
