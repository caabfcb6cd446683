#pragma once

// What a command body sees and returns. Every front-end command has one row in
// the command table (command_table.hpp); its body is registered by name at
// start-up through the `register_<group>_commands(CommandBodies&)` functions,
// and the dispatcher decodes the row's parameters into `CommandArgs` before the
// body runs, so a body reads only values that already have the declared type.
//
//   void register_window_commands(CommandBodies& bodies) {
//     bodies.add("open_main_window", [](CommandContext& context, const CommandArgs& args) -> CommandResult {
//       auto tab = args.optional_text("tab");
//       ...
//       return nullptr;
//     });
//   }

#include "desktop/commands/command_table.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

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

namespace tarvo::platform {
class Shell;
}

namespace tarvo::desktop {

class AppState;

struct CommandContext {
  AppState& state;
  platform::Shell& shell;
  std::string window_label;  // label of the invoking window
};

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

// Success value (JSON null for a command without a result) or the error's
// display text.
using CommandResult = tl::expected<nlohmann::json, std::string>;

// nlohmann::json keeps object members sorted by name, which is right for the
// free-form objects of the system but not for typed records, whose members
// the front end reads in declaration order. A record built as an
// nlohmann::ordered_json goes into a result through `ordered_result`: its
// compact text travels inside the value (also nested in arrays and objects)
// and the reply writes it out unchanged.
nlohmann::json ordered_result(const nlohmann::ordered_json& record);

// The compact JSON text of a result, as the front end receives it.
std::string result_text(const nlohmann::json& result);

using CommandBody = std::function<CommandResult(CommandContext&, const CommandArgs&)>;

// Takes a command's one answer, from any thread.
using CommandAnswer = std::function<void(const CommandResult&)>;
// A synchronous command that waits on the desktop (the file manager): it
// checks its arguments on the event loop and hands the wait to another
// thread, which answers through `answer` exactly once. A body that throws
// before it handed `answer` on is answered by the dispatcher.
using DeferredCommandBody = std::function<void(CommandContext&, const CommandArgs&, CommandAnswer answer)>;

// Runs `body` on the blocking-task pool and waits for it, for bodies that
// touch the store or wait on outside work. A body that ends abnormally gives
// "task join: " followed by the pool's description of why.
CommandResult run_blocking(std::function<CommandResult()> body);

// Command name -> body, filled at start-up.
class CommandBodies {
 public:
  // A name that is not in the command table, or one added twice, is a
  // programming error and aborts.
  using Body = std::variant<CommandBody, DeferredCommandBody>;

  void add(std::string_view name, CommandBody body);
  void add_deferred(std::string_view name, DeferredCommandBody body);
  const Body* find(std::string_view name) const;
  std::size_t size() const { return bodies_.size(); }

 private:
  void add_body(std::string_view name, Body body);

  std::map<std::string, Body, std::less<>> bodies_;
};

}  // namespace tarvo::desktop
