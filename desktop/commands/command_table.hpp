#pragma once

// The fixed table of the 118 commands the front end can invoke: how each one
// runs and which parameters it decodes, in the order it decodes them.

#include "common/json/json_errors.hpp"
#include "common/json/json_reader.hpp"

#include <nlohmann/json_fwd.hpp>
#include <tl/expected.hpp>

#include <any>
#include <cstddef>
#include <span>
#include <string_view>
#include <typeinfo>

namespace tarvo::desktop {

enum class CommandMode {
  kSync,   // runs inside the dispatcher, on the event-loop thread
  kAsync,  // runs as a detached task of the async runtime
};

// What JSON a parameter accepts and what it becomes. The optional kinds give
// none for an absent key or null.
enum class ArgKind {
  kText,
  kOptionalText,
  kInteger,            // signed 64-bit
  kOptionalInteger,
  kUnsigned,           // unsigned 64-bit
  kOptionalUnsigned,
  kI32,
  kU32,
  kNumber,             // any number, as a double
  kBoolean,
  kOptionalBoolean,
  kOptionalTexts,      // an array of strings
  kAnyJson,            // passed on unchanged, null included
  kChoice,             // one of `choices`, as its text (or an object {text: null})
  kOptionalChoice,
  kConversationCursor, // optional; read by read_conversation_cursor_arg
  kRecord,             // read by `record`
};

// The kinds that give none for an absent key or null: an optional parameter
// may be left out of a call, a required one may not.
bool is_optional_kind(ArgKind kind);

// Reads a record argument into its C++ type, kept in the std::any.
// The reader is at the argument's value as the front end wrote it.
using RecordReader = tl::expected<std::any, common::JsonError> (*)(common::JsonReader& reader);

struct ArgSpec {
  std::string_view key;  // camelCase, as the front end sends it
  ArgKind kind = ArgKind::kText;
  std::span<const std::string_view> choices = {};
  RecordReader record = nullptr;
  // The C++ type `record` gives, for comparing the row with the body's
  // typed record.
  const std::type_info* record_type = nullptr;
  // A text naming a file or folder, refused with platform::refuse_nul_path's
  // text before the body sees it.
  bool names_path = false;
};

struct CommandSpec {
  std::string_view name;
  CommandMode mode = CommandMode::kAsync;
  std::span<const ArgSpec> args = {};
  // The command acts on its invoking window as a full window (spotlight drag,
  // shortcut recording), so a web view that is not one is refused before
  // the arguments are read.
  bool needs_full_window = false;
};

inline constexpr std::size_t kCommandCount = 122;
// The only name lengths the table has room for.
inline constexpr std::size_t kShortestCommandName = 3;
inline constexpr std::size_t kLongestCommandName = 32;

// Every row: the synchronous commands, then the asynchronous ones grouped by
// the part of the program that owns them.
std::span<const CommandSpec> command_table();

// The row whose name equals `name` byte for byte, or null. Allocates nothing.
const CommandSpec* find_command(std::string_view name);

}  // namespace tarvo::desktop
