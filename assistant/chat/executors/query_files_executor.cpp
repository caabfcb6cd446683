/*
 * Turns the tool's JSON arguments into one SQL statement over the file index, and the rows it
 * yields into one page of JSON. read_filters normalises the arguments, build_query renders them as
 * statement text plus parameters in matching order, and run_query_files binds, steps and checks
 * each row. SQL only narrows the rows: search roots, the rule on file names and duplicate files
 * are settled in memory, so the statement carries no LIMIT and paging starts after the last row.
 * Filters borrows strings from the arguments, which must stay alive until the statement is built.
 */
#include "assistant/chat/executors/query_files_executor.hpp"

#include "documents/files/authorized_roots.hpp"
#include "assistant/chat/arguments/executor_arguments.hpp"
#include "assistant/chat/arguments/model_pattern.hpp"
#include "common/text/unicode.hpp"
#include "memory/row_columns.hpp"
#include "platform/files/paths.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::uint64_t kDefaultLimit = 20;
constexpr std::uint64_t kMaxLimit = 200;
constexpr std::int64_t kSecondsPerDay = 86400;

// read_row takes the columns by position, so this list and its indexes 0 to 7 must change
// together. The LEFT JOIN keeps files that have no metadata row; their m columns come back NULL.
constexpr std::string_view kSelect =
    "SELECT f.id, f.path, f.ext, f.size, f.mtime, f.indexed_at,\n"
    "                        m.doc_type, m.topic_cluster\n"
    "                 FROM files f\n"
    "                 LEFT JOIN file_doc_metadata m ON m.file_id = f.id";

// A statement parameter: a text or an integer, bound by position.
using Parameter = std::variant<std::string, std::int64_t>;

// The arguments after defaults, clamping and the dropping of unusable values. An empty or null
// member means that its filter adds no condition.
struct Filters {
  std::uint64_t offset = 0;
  std::uint64_t limit = kDefaultLimit;
  std::vector<std::string> extensions;
  // Not owned, like topic_cluster below: the struct must not outlive the arguments it was read
  // from.
  const std::string* doc_type = nullptr;
  const std::string* topic_cluster = nullptr;
  // Lower case; none when no name text applies.
  std::optional<std::string> needle;
  // When this is set, needle is empty: SQL then does no narrowing by name and the pattern is tried
  // on the file name of the rows inside the roots.
  std::optional<ModelPattern> name_pattern;
  std::optional<std::int64_t> modified_within_days;
  std::optional<std::int64_t> min_size_bytes;
  std::optional<std::int64_t> max_size_bytes;
  // Appended straight onto the statement, hence the leading space.
  std::string_view order = " ORDER BY f.mtime DESC";
};

// The surrounding white space trimmed; none when nothing is left.
std::optional<std::string> trimmed_text(const json& arguments, std::string_view name) {
  const std::string* text = string_argument(arguments, name);
  if (text == nullptr) return std::nullopt;
  std::string trimmed = common::trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// Items that are not strings are skipped and leading dots dropped, so ["..PDF", ".", 7] gives just
// "pdf". A list with nothing usable comes out empty, which build_query treats as no extension
// filter.
std::vector<std::string> extension_filter(const json& arguments) {
  std::vector<std::string> extensions;
  const json* list = array_argument(arguments, "extensions");
  if (list == nullptr) return extensions;
  for (const json& item : *list) {
    if (!item.is_string()) continue;
    std::string_view text = item.get_ref<const std::string&>();
    while (text.starts_with('.')) text.remove_prefix(1);
    if (!text.empty()) extensions.push_back(common::to_lower_full(text));
  }
  return extensions;
}

// The argument is only compared, never spliced into the SQL; an unknown word sorts newest first,
// like a missing one. The returned views point at literals, so Filters can hold them without
// owning them.
std::string_view sort_order(const std::string* sort_by) {
  if (sort_by == nullptr) return " ORDER BY f.mtime DESC";
  if (*sort_by == "name") return " ORDER BY f.path ASC";
  if (*sort_by == "largest") return " ORDER BY f.size DESC";
  if (*sort_by == "smallest") return " ORDER BY f.size ASC";
  if (*sort_by == "recently_indexed") return " ORDER BY f.indexed_at DESC";
  return " ORDER BY f.mtime DESC";
}

Filters read_filters(const json& arguments) {
  Filters filters;
  filters.offset = count_argument(arguments, "offset").value_or(0);
  const std::uint64_t limit = count_argument(arguments, "limit").value_or(kDefaultLimit);
  // No limit or 0 gives 20, 50 stays 50, and 500 is cut to 200.
  filters.limit = limit == 0 ? kDefaultLimit : std::min(limit, kMaxLimit);
  filters.extensions = extension_filter(arguments);
  filters.doc_type = string_argument(arguments, "doc_type");
  filters.topic_cluster = string_argument(arguments, "topic_cluster");

  // A name expression that compiles replaces the substring; one that does
  // not falls back to a substring: the name_contains text when there is
  // one, else the expression's own text.
  if (auto contains = trimmed_text(arguments, "name_contains")) filters.needle = common::to_lower_full(*contains);
  if (auto regex = trimmed_text(arguments, "name_regex")) {
    filters.name_pattern = ModelPattern::compile(*regex, ModelPattern::LetterCase::kInsensitive);
    if (filters.name_pattern) filters.needle.reset();
    else if (!filters.needle) filters.needle = common::to_lower_full(*regex);
  }

  // All three at 1 is how some callers say "no filter".
  const auto days = count_argument(arguments, "modified_within_days");
  const auto min_size = signed_argument(arguments, "min_size_bytes");
  const auto max_size = signed_argument(arguments, "max_size_bytes");
  // An empty optional never equals a number, so this holds only when all three were given: days at
  // 1 without sizes still filters by one day.
  const bool placeholders = days == 1u && min_size == 1 && max_size == 1;
  if (!placeholders) {
    if (days && *days > 0) {
      // The count is unsigned, so it is clamped to the signed maximum before the cast; a larger
      // value would otherwise turn negative and move the window into the future.
      filters.modified_within_days = static_cast<std::int64_t>(
          std::min<std::uint64_t>(*days, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
    }
    // Zero and negative sizes count as no filter, for the upper bound too: a max_size_bytes of 0
    // does not ask for empty files.
    if (min_size && *min_size > 0) filters.min_size_bytes = min_size;
    if (max_size && *max_size > 0) filters.max_size_bytes = max_size;
  }
  filters.order = sort_order(string_argument(arguments, "sort_by"));
  return filters;
}

// The needle as a LIKE pattern's literal part: the escape character doubled,
// "%" and "_" escaped, so that they match only themselves.
std::string like_literal(std::string_view needle) {
  std::string escaped;
  for (const char c : needle) {
    // For example, a_b% becomes a\_b\%. The backslash has to match the ESCAPE clause in
    // build_query.
    if (c == '\\' || c == '%' || c == '_') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// The earliest modification time within `days`; a window reaching back
// beyond what the clock can express takes in every file.
std::int64_t modified_since(std::int64_t days) {
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min();
  // Computed in 128 bits because a clamped day count times 86400 overflows 64. For 7 days the
  // result is now minus 604800 seconds.
  const __int128 since = static_cast<__int128>(now) - static_cast<__int128>(days) * kSecondsPerDay;
  return since < kLowest ? kLowest : static_cast<std::int64_t>(since);
}

// Parameters are bound by position: the nth question mark in sql takes the nth entry.
struct Query {
  std::string sql;
  std::vector<Parameter> parameters;
};

// Each block must add its marks and its parameters in the same order. With extensions pdf and md
// and doc_type "other", the conditions read "lower(f.ext) IN (?,?) AND (m.doc_type = ? OR
// m.file_id IS NULL)" and the parameters are pdf, md, other.
Query build_query(const Filters& filters) {
  Query query{.sql = std::string(kSelect), .parameters = {}};
  std::vector<std::string> conditions;
  if (!filters.extensions.empty()) {
    std::string marks;
    for (const std::string& extension : filters.extensions) {
      marks += marks.empty() ? "?" : ",?";
      query.parameters.emplace_back(extension);
    }
    conditions.push_back(fmt::format("lower(f.ext) IN ({})", marks));
  }
  if (filters.doc_type != nullptr) {
    // A file with no metadata row has NULL in every m column, which no equality matches, so
    // "other" has to ask for such files explicitly. The parentheses keep the OR from swallowing
    // the conditions joined by AND.
    conditions.emplace_back(*filters.doc_type == "other" ? "(m.doc_type = ? OR m.file_id IS NULL)"
                                                         : "m.doc_type = ?");
    query.parameters.emplace_back(*filters.doc_type);
  }
  if (filters.topic_cluster != nullptr) {
    conditions.emplace_back("m.topic_cluster = ?");
    query.parameters.emplace_back(*filters.topic_cluster);
  }
  if (filters.needle) {
    // Tests the whole path, so it lets through more than the name rule allows: "reports" accepts
    // /work/reports/a.txt here, and name_matches rejects it later.
    conditions.emplace_back(R"(lower(f.path) LIKE '%' || ? || '%' ESCAPE '\')");
    query.parameters.emplace_back(like_literal(*filters.needle));
  }
  if (filters.modified_within_days) {
    conditions.emplace_back("f.mtime >= ?");
    query.parameters.emplace_back(modified_since(*filters.modified_within_days));
  }
  if (filters.min_size_bytes) {
    conditions.emplace_back("f.size >= ?");
    query.parameters.emplace_back(*filters.min_size_bytes);
  }
  if (filters.max_size_bytes) {
    conditions.emplace_back("f.size <= ?");
    query.parameters.emplace_back(*filters.max_size_bytes);
  }
  if (!conditions.empty()) query.sql += fmt::format(" WHERE {}", fmt::join(conditions, " AND "));
  query.sql += filters.order;
  // Path and id break ties, so files with equal times or sizes keep one order from call to call.
  // Paging depends on this, since each page runs the query afresh.
  query.sql += ", f.path ASC, f.id ASC";
  return query;
}

struct IndexRow {
  std::int64_t id = 0;
  std::string path;
  std::optional<std::string> ext;
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  std::int64_t indexed_at = 0;
  std::optional<std::string> doc_type;
  std::optional<std::string> topic_cluster;
};

// A column that cannot be read drops the whole row, while a NULL ext, doc_type or topic_cluster is
// a valid value and keeps it: the outer test is for failure, the inner optional for NULL.
std::optional<IndexRow> read_row(const store::Statement& row) {
  auto id = memory::column_int64(row, 0);
  auto path = memory::column_text(row, 1);
  auto ext = memory::column_optional_text(row, 2);
  auto size = memory::column_int64(row, 3);
  auto mtime = memory::column_int64(row, 4);
  auto indexed_at = memory::column_int64(row, 5);
  auto doc_type = memory::column_optional_text(row, 6);
  auto topic_cluster = memory::column_optional_text(row, 7);
  if (!id || !path || !ext || !size || !mtime || !indexed_at || !doc_type || !topic_cluster) return std::nullopt;
  return IndexRow{*id, std::move(*path), std::move(*ext), *size, *mtime, *indexed_at, std::move(*doc_type),
                  std::move(*topic_cluster)};
}

// Looks at the last path component as stored in the index, not at the canonical path, so a link is
// matched by its own name. The needle is already lower case; the pattern ignores case itself and
// gets the name unchanged.
bool name_matches(const Filters& filters, const std::string& stored_path) {
  const std::string name = fs::path(stored_path).filename().string();
  if (filters.name_pattern) return filters.name_pattern->found_in(name);
  if (filters.needle) return common::to_lower_full(name).find(*filters.needle) != std::string::npos;
  return true;
}

// What makes two index rows one file: its device and inode while it exists,
// its canonical path once it is gone. Letter case is never folded.
using FileKey = std::variant<std::pair<dev_t, ino_t>, std::string>;

// Hard links to one file share a key, as stat reports the same inode for them. If stat fails for
// whatever reason, the path serves as the key.
FileKey file_key(const fs::path& canonical) {
  struct stat info {};
  if (::stat(canonical.c_str(), &info) == 0) return std::pair{info.st_dev, info.st_ino};
  return canonical.native();
}

json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

json file_object(const IndexRow& row) {
  return {{"file_id", row.id},
          {"path", row.path},
          {"ext", optional_text(row.ext)},
          {"size", row.size},
          {"mtime", row.mtime},
          {"indexed_at", row.indexed_at},
          {"doc_type", optional_text(row.doc_type)},
          {"topic_cluster", optional_text(row.topic_cluster)},
          {"metadata_source", "tarvo_file_index"}};
}

// SQL parameter numbers start at 1. The visit picks the bind overload for text or integer, and the
// first failure ends the binding.
tl::expected<void, std::string> bind_parameters(store::Statement& statement, const std::vector<Parameter>& parameters) {
  int index = 1;
  for (const Parameter& parameter : parameters) {
    auto bound = std::visit([&](const auto& value) { return statement.bind(index, value); }, parameter);
    if (!bound) return tl::unexpected(bound.error().message());
    ++index;
  }
  return {};
}

}  // namespace

tl::expected<json, std::string> run_query_files(store::Connection& connection, const json& arguments) {
  auto roots = documents::resolve_search_roots(connection, arguments);
  if (!roots) return tl::unexpected(std::move(roots).error());
  const Filters filters = read_filters(arguments);
  const Query query = build_query(filters);

  auto statement = connection.prepare(query.sql);
  if (!statement) return tl::unexpected(statement.error().message());
  if (auto bound = bind_parameters(*statement, query.parameters); !bound) return tl::unexpected(bound.error());

  std::vector<json> matches;
  std::set<FileKey> seen;
  std::uint64_t skipped = 0;
  for (;;) {
    auto stepped = statement->step();
    if (!stepped) {
      // A failed step ends the scan but not the call: the matches gathered so far are returned,
      // and the failure shows up as one more skipped row.
      ++skipped;
      break;
    }
    if (!*stepped) break;
    auto row = read_row(*statement);
    // A relative path would depend on the process's working directory, so the row is counted as
    // skipped before anything is resolved.
    if (!row || !platform::is_absolute_path(row->path)) {
      ++skipped;
      continue;
    }
    auto canonical = platform::canonicalize_via_existing_ancestor(row->path);
    if (!canonical) {
      ++skipped;
      continue;
    }
    const bool inside = std::any_of(roots->begin(), roots->end(),
                                    [&](const fs::path& root) { return platform::path_is_within(*canonical, root); });
    // Rows outside the roots or with another name are ordinary misses and are not counted in
    // skipped.
    if (!inside || !name_matches(filters, row->path)) continue;
    // Comes after the name check on purpose: a hard link whose name does not match must not claim
    // the key and hide a matching one. Of several matches for one file, the first in sort order
    // stays.
    if (!seen.insert(file_key(*canonical)).second) continue;
    matches.push_back(file_object(*row));
  }

  const std::uint64_t matched = matches.size();
  json files = json::array();
  // An offset at or past the end leaves the page empty and is no error.
  for (std::uint64_t i = filters.offset; i < matched && files.size() < filters.limit; ++i) {
    files.push_back(std::move(matches[i]));
  }
  const std::uint64_t count = files.size();
  // Saturates rather than wraps, since a huge offset could otherwise come round to a small number
  // and look like a further page. With 45 matches and limit 20, offset 20 gives next 40; offset 40
  // gives 5 files and next 45, which is not below 45, so next_offset is null.
  const std::uint64_t next = filters.offset > std::numeric_limits<std::uint64_t>::max() - count
                                 ? std::numeric_limits<std::uint64_t>::max()
                                 : filters.offset + count;
  const json next_offset = next < matched ? json(next) : json(nullptr);

  json root_texts = json::array();
  for (const fs::path& root : *roots) root_texts.push_back(common::lossy_utf8(root.native()));
  // filters_applied repeats the arguments as received; normalization tells where the search
  // departed from them. truncated follows from next_offset, so the two cannot disagree.
  return json{
      {"files", std::move(files)},
      {"count", count},
      {"shown", count},
      {"matched", matched},
      {"next_offset", next_offset},
      {"truncated", !next_offset.is_null()},
      {"roots", std::move(root_texts)},
      {"scope_complete", false},
      {"coverage",
       {{"source", "index"},
        {"unindexed_files", "not_searched"},
        {"live_filesystem_verified", false},
        {"skipped_index_rows", skipped}}},
      {"search_scope", "indexed_filename_and_metadata"},
      {"image_content_inspected", false},
      {"filters_applied", arguments},
      {"normalization",
       {{"zero_numeric_filters_ignored", true},
        {"name_regex_replaces_name_contains", filters.name_pattern.has_value()},
        {"unclassified_included_for_other", filters.doc_type != nullptr && *filters.doc_type == "other"}}},
  };
}

}  // namespace tarvo::assistant
