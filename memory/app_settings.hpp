#pragma once

// The store's small key/value settings table: runtime switches and bits of
// state that many components read and write. Values are always text that
// their reader parses; an absent or unreadable value means the key's
// default. No operation opens a transaction: each runs in the caller's.

#include "memory/memory_error.hpp"
#include "store/connection.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::memory {

// Learning counts as off only while this holds exactly "false".
inline constexpr std::string_view kMemoryLearningEnabledSetting = "memory.learning.enabled";
// Messages at or below this id are not learned from (cleared knowledge).
inline constexpr std::string_view kIgnoreThroughMessageIdSetting = "memory.learning.ignore_through_message_id";
// Counter bumped by every preference change.
inline constexpr std::string_view kPreferencesRevisionSetting = "memory.preferences.revision";

// The value stored under `key` exactly as given, or none. Only a statement
// that cannot be prepared is an error; every later failure (a value that
// cannot be read as text, say) reads as none, the key's default.
tl::expected<std::optional<std::string>, MemoryError> get_app_setting(store::Connection& connection,
                                                                      std::string_view key);

// Stores `value` unchanged under the key trimmed of white space, with the
// current time. A blank key is refused ("setting key must not be empty").
tl::expected<void, MemoryError> set_app_setting(store::Connection& connection, std::string_view key,
                                                std::string_view value);

// Deletes every key that begins with `prefix` (letters compared as SQLite's
// LIKE does, ignoring ASCII case; "%", "_" and "\" match only themselves);
// the number of rows deleted. A blank prefix is refused.
tl::expected<std::int64_t, MemoryError> delete_app_settings_with_prefix(store::Connection& connection,
                                                                        std::string_view prefix);

// The preference revision counter as an integer; 0 when absent.
tl::expected<std::int64_t, store::StoreError> memory_preferences_revision(store::Connection& connection);

}  // namespace tarvo::memory
