/*
 * Arguments are read first, then the file's scope is checked, and only then is the outline loaded
 * from the index. The whole section list is loaded on each call and a slice of it is turned into
 * JSON; no state is kept between calls, so the caller continues by sending `next_offset` back as
 * `offset`.
 */
#include "assistant/chat/executors/documents/document_outline_executor.hpp"

#include "assistant/chat/arguments/executor_arguments.hpp"
#include "assistant/chat/executors/indexed_file_scope.hpp"

#include <algorithm>
#include <cstdint>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

constexpr std::uint64_t kDefaultSectionLimit = 100;
constexpr std::uint64_t kLargestSectionLimit = 200;

json section_json(const OutlineSection& section) {
  return json{{"id", section.id},
              {"parent_id", section.parent_id ? json(*section.parent_id) : json(nullptr)},
              {"level", section.level},
              {"title", section.title},
              {"start_unit", section.start_unit},
              {"end_unit", section.end_unit},
              {"source", section.source}};
}

}  // namespace

tl::expected<json, std::string> run_document_outline_on(const StructuredIndex& index, store::Connection& connection,
                                                        const json& arguments) {
  const auto file_id = signed_argument(arguments, "file_id");
  if (!file_id) return tl::unexpected(std::string("file_id is required"));
  const std::uint64_t offset = count_argument(arguments, "offset").value_or(0);
  // The lower bound of 1 ensures that each following page moves forward; a limit of 0 would
  // otherwise return the same `next_offset` again.
  const std::uint64_t limit =
      std::clamp<std::uint64_t>(count_argument(arguments, "limit").value_or(kDefaultSectionLimit), 1,
                                kLargestSectionLimit);

  // Stands before the load so that nothing of a file outside the scope is read from the index.
  if (auto allowed = require_indexed_file_in_scope(connection, *file_id); !allowed) {
    return tl::unexpected(std::move(allowed.error()));
  }
  auto outline = index.load_document_outline(connection, *file_id);
  if (!outline) return tl::unexpected(outline.error().message());

  const std::uint64_t section_count = outline->sections.size();
  json sections = json::array();
  json next_offset = nullptr;
  // An offset at or past the end is no error: it gives an empty `sections` and a null
  // `next_offset`.
  if (offset < section_count) {
    const std::uint64_t end = std::min(section_count, offset + limit);
    for (std::uint64_t i = offset; i < end; ++i) sections.push_back(section_json(outline->sections[i]));
    // With 250 sections, offset 200 and limit 100, `end` is 250 and `next_offset` stays null,
    // because 300 is not below 250.
    if (offset + limit < section_count) next_offset = offset + limit;
  }
  return json{{"file_id", *file_id},
              {"path", outline->path},
              {"unit_kind", outline->unit_kind},
              {"unit_count", outline->unit_count},
              {"section_count", section_count},
              {"sections", std::move(sections)},
              {"next_offset", std::move(next_offset)}};
}

tl::expected<json, std::string> run_document_outline(store::Connection& connection, const json& arguments) {
  return run_document_outline_on(structured_index(), connection, arguments);
}

}  // namespace tarvo::assistant
