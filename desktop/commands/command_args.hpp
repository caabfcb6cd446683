#pragma once

// The decoded parameters of one invocation, kept by key and kind. The
// dispatcher fills it from the table row; the shared record reader
// (arg_record.hpp) turns it into the typed record a body receives.

#include "desktop/commands/command_table.hpp"

#include <nlohmann/json.hpp>

#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarvo::desktop {

// The decoded parameters of one invocation, by their camelCase key.
//
// A getter of a key the command does not declare, or of the wrong kind for
// it (`text` for an optional text, `integer` for an i32), is a programming
// error: the body disagrees with its table row. It logs the key and aborts
// rather than hand the body a made-up value.
class CommandArgs {
 public:
  // A record decoded by its own reader (GlassRect, RuntimeConfig, the
  // conversation cursor), kept as the reader's C++ type.
  struct Record {
    std::any value;
  };
  // One of a parameter's fixed texts, with its position in the list.
  struct Choice {
    std::size_t index = 0;
    std::string_view text;
  };
  // An optional parameter that was absent or null holds std::monostate.
  using Value = std::variant<std::monostate, std::string, std::int64_t, std::uint64_t, double, bool,
                             std::vector<std::string>, nlohmann::json, Choice, Record>;

  CommandArgs() = default;

  // Used by the decoder, and by tests that call a body directly.
  void set(std::string key, ArgKind kind, Value value);

  const std::string& text(std::string_view key) const;
  std::optional<std::string> optional_text(std::string_view key) const;
  std::int64_t integer(std::string_view key) const;
  std::uint64_t unsigned_integer(std::string_view key) const;
  std::int32_t i32(std::string_view key) const;
  std::uint32_t u32(std::string_view key) const;
  double number(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<bool> optional_boolean(std::string_view key) const;
  std::optional<std::int64_t> optional_integer(std::string_view key) const;
  std::optional<std::uint64_t> optional_unsigned(std::string_view key) const;
  std::optional<std::vector<std::string>> optional_texts(std::string_view key) const;
  const nlohmann::json& value(std::string_view key) const;
  const Choice& choice(std::string_view key) const;
  std::optional<Choice> optional_choice(std::string_view key) const;

  template <class T>
  const T& record(std::string_view key) const {
    const T* found = std::any_cast<T>(&stored(key, ArgKind::kRecord).value);
    if (found == nullptr) wrong_kind(key);
    return *found;
  }

  // A record parameter that may be absent (the conversation cursor): null for
  // none.
  template <class T>
  const T* optional_record(std::string_view key) const {
    const Value& value = find(key, ArgKind::kConversationCursor);
    if (std::holds_alternative<std::monostate>(value)) return nullptr;
    const T* found = std::any_cast<T>(&std::get<Record>(value).value);
    if (found == nullptr) wrong_kind(key);
    return found;
  }

 private:
  struct Slot {
    ArgKind kind;
    Value value;
  };

  const Value& find(std::string_view key, ArgKind kind) const;
  const Record& stored(std::string_view key, ArgKind kind) const;
  [[noreturn]] void wrong_kind(std::string_view key) const;

  std::map<std::string, Slot, std::less<>> values_;
};

}  // namespace tarvo::desktop
