/*
 * After the argument and scope checks, the requested units are loaded and copied in order until a
 * shared character budget is used up. Lengths and offsets are counted in Unicode scalar values, so
 * a cut never splits a character. Where the text stops early, the result names either a character
 * offset (single unit) or a unit number (range) to continue from.
 */
#include "assistant/chat/executors/documents/read_document_units_executor.hpp"

#include "assistant/chat/arguments/executor_arguments.hpp"
#include "assistant/chat/executors/indexed_file_scope.hpp"
#include "common/text/unicode.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

constexpr std::uint64_t kUnitNumberLimit = 4294967296;

// A unit number argument: missing (or of another type) and too large are
// told apart.
tl::expected<std::uint32_t, std::string> unit_number_argument(const json& arguments, std::string_view name) {
  const auto value = count_argument(arguments, name);
  if (!value) return tl::unexpected(std::string(name) + " is required");
  // Larger values are refused here because the cast below would silently wrap them to a different
  // unit.
  if (*value >= kUnitNumberLimit) return tl::unexpected(std::string(name) + " exceeds supported range");
  return static_cast<std::uint32_t>(*value);
}

}  // namespace

tl::expected<json, std::string> run_read_document_units_on(const StructuredIndex& index, store::Connection& connection,
                                                           const json& arguments) {
  const auto file_id = signed_argument(arguments, "file_id");
  if (!file_id) return tl::unexpected(std::string("file_id is required"));
  const auto start = unit_number_argument(arguments, "start");
  if (!start) return tl::unexpected(start.error());
  const auto end = unit_number_argument(arguments, "end");
  if (!end) return tl::unexpected(end.error());
  const std::uint64_t offset_chars = count_argument(arguments, "offset_chars").value_or(0);
  // An offset has a clear meaning only inside one unit; an explicit 0 is accepted for a range as
  // well.
  if (offset_chars != 0 && *start != *end) return tl::unexpected(std::string("offset_chars requires a single unit"));

  if (auto allowed = require_indexed_file_in_scope(connection, *file_id); !allowed) {
    return tl::unexpected(std::move(allowed.error()));
  }
  // The outline supplies only the path and unit kind of the result; the text comes from the range
  // load.
  auto outline = index.load_document_outline(connection, *file_id);
  if (!outline) return tl::unexpected(outline.error().message());
  auto units = index.load_file_units_range(connection, *file_id, *start, *end);
  if (!units) return tl::unexpected(units.error().message());

  std::vector<documents::DocumentUnit> returned;
  std::size_t budget = kUnitTextBudget;
  bool truncated = false;
  json next_offset_chars = nullptr;
  json next_unit = nullptr;
  for (documents::DocumentUnit& unit : *units) {
    // Reached when earlier units used the budget exactly: if unit 4 has 40000 characters and unit
    // 5 follows, 5 is not started and becomes `next_unit`. If no unit follows, the loop ends and
    // the result is not truncated.
    if (budget == 0) {
      truncated = true;
      next_unit = unit.number;
      break;
    }
    std::string_view text = unit.text;
    if (offset_chars != 0) {
      // An offset equal to the length passes and yields an empty text; only a larger one fails.
      if (common::scalar_count(text) < offset_chars) {
        return tl::unexpected(std::string("offset_chars exceeds unit length"));
      }
      text.remove_prefix(common::scalar_prefix(text, offset_chars).size());
    }
    const std::string_view kept = common::scalar_prefix(text, budget);
    if (kept.size() < text.size()) {
      truncated = true;
      // A single unit still has the full budget here, so offset 40000 leads on to 80000. In a
      // range, the cut unit itself is named: after 30000 characters of unit 4, unit 5 gets 10000
      // and `next_unit` is 5, to be read again from its start.
      if (*start == *end) {
        next_offset_chars = offset_chars + budget;
      } else {
        next_unit = unit.number;
      }
      // `kept` views the unit's own text, so a new string is built before the old one is replaced.
      unit.text = std::string(kept);
      returned.push_back(std::move(unit));
      break;
    }
    budget -= common::scalar_count(kept);
    unit.text = std::string(kept);
    returned.push_back(std::move(unit));
  }

  return json{{"file_id", *file_id},
              {"path", outline->path},
              {"unit_kind", outline->unit_kind},
              {"units", documents::document_units_json(returned)},
              {"truncated", truncated},
              {"next_offset_chars", std::move(next_offset_chars)},
              {"next_unit", std::move(next_unit)}};
}

tl::expected<json, std::string> run_read_document_units(store::Connection& connection, const json& arguments) {
  return run_read_document_units_on(structured_index(), connection, arguments);
}

}  // namespace tarvo::assistant
