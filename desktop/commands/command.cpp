/*
 * Turns command results into text, runs bodies on the blocking pool and keeps the registry of
 * bodies. A typed record is written to compact text at once by `ordered_result` and travels inside
 * a binary value; `result_text` later walks the result and copies such text out unchanged.
 * Registration aborts the program on an unknown or repeated name.
 */
#include "desktop/commands/command.hpp"

#include "common/json/json_writer.hpp"
#include "common/logging/logging.hpp"
#include "common/concurrency/task_pool.hpp"
#include "desktop/startup/log_target.hpp"

#include <cstdlib>
#include <vector>

namespace tarvo::desktop {
namespace {

// Marks a binary value as the compact text of an ordered record. Nothing
// else in a command result is binary: JSON text cannot carry bytes.
constexpr std::uint64_t kOrderedTextSubtype = 0x7476;

// Containers are walked by hand because packed text may sit at any depth: an object whose member
// `a` holds the packed text [1] comes out as {"a":[1]}. Scalars, and binary values without the
// marker, go to the ordinary writer.
void append_result(std::string& out, const nlohmann::json& value) {
  if (value.is_binary()) {
    const auto& binary = value.get_binary();
    if (binary.has_subtype() && binary.subtype() == kOrderedTextSubtype) {
      out.append(binary.begin(), binary.end());
      return;
    }
  }
  if (value.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      if (!first) out += ',';
      first = false;
      out += common::write_json(nlohmann::json(key));
      out += ':';
      append_result(out, member);
    }
    out += '}';
    return;
  }
  if (value.is_array()) {
    out += '[';
    bool first = true;
    for (const auto& element : value) {
      if (!first) out += ',';
      first = false;
      append_result(out, element);
    }
    out += ']';
    return;
  }
  out += common::write_json(value);
}

[[noreturn]] void programming_error(std::string_view what, std::string_view name) {
  common::logger(kLogTarget)->critical("{}: {}", what, name);
  // Abort skips the normal exit work, so the message is flushed first.
  common::flush_logs();
  std::abort();
}

}  // namespace

nlohmann::json ordered_result(const nlohmann::ordered_json& record) {
  return ordered_text_result(common::write_json(record));
}

nlohmann::json ordered_text_result(std::string_view text) {
  return nlohmann::json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kOrderedTextSubtype);
}

std::string result_text(const nlohmann::json& result) {
  std::string out;
  append_result(out, result);
  return out;
}

CommandResult run_blocking(std::function<CommandResult()> body) {
  auto joined = common::blocking_pool().submit(std::move(body)).join();
  // This is the task itself ending abnormally; an error the body returned lies inside `*joined`
  // and passes on unchanged.
  if (!joined) return tl::unexpected(std::move(joined.error()));
  return std::move(*joined);
}

void CommandBodies::add(std::string_view name, CommandBody body) { add_body(name, Body(std::move(body))); }

void CommandBodies::add_deferred(std::string_view name, DeferredCommandBody body) {
  add_body(name, Body(std::move(body)));
}

void CommandBodies::add_body(std::string_view name, Body body,
                             std::optional<std::span<const ArgDeclaration>> declared) {
  if (find_command(name) == nullptr) programming_error("command body for a name the table does not know", name);
  // `emplace` leaves an existing entry alone and reports false, which is how a second registration
  // is caught.
  if (!bodies_.emplace(std::string(name), std::move(body)).second) {
    programming_error("command body registered twice", name);
  }
  if (declared) declared_.emplace(std::string(name), *declared);
}

std::optional<std::span<const ArgDeclaration>> CommandBodies::declared_args(std::string_view name) const {
  const auto found = declared_.find(name);
  // A body added without a record has no entry here, unlike one whose record has no parameters,
  // which gives an empty span.
  if (found == declared_.end()) return std::nullopt;
  return found->second;
}

const CommandBodies::Body* CommandBodies::find(std::string_view name) const {
  const auto found = bodies_.find(name);
  // The pointer leads into the map, whose entries stay in place when more bodies are added.
  return found == bodies_.end() ? nullptr : &found->second;
}

}  // namespace tarvo::desktop
