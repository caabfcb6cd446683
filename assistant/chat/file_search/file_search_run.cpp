#include "assistant/chat/file_search/file_search_run.hpp"

#include "documents/files/authorized_roots.hpp"
#include "assistant/chat/file_search/extension_match.hpp"
#include "assistant/chat/file_search/file_search_request.hpp"
#include "assistant/chat/file_search/index_enrichment.hpp"
#include "assistant/chat/file_search/time_evidence.hpp"
#include "assistant/records/file_result_order.hpp"
#include "common/text/ascii.hpp"
#include "common/os_error.hpp"
#include "common/try.hpp"
#include "common/text/unicode.hpp"
#include "platform/files/file_status.hpp"
#include "platform/files/paths.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <limits>
#include <system_error>
#include <unordered_set>
#include <vector>

namespace tarvo::assistant {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string shown(const fs::path& path) { return common::lossy_utf8(path.native()); }

// Everything one call learns while it walks.
struct SearchState {
  const FileSearchRequest& request;
  const IndexEnrichment& index;
  const ChromeDownloadScan& downloads;

  std::vector<std::string> coverage_errors;
  std::uint64_t walk_errors = 0;
  std::uint64_t depth_pruned = 0;
  std::uint64_t scanned_files = 0;
  std::uint64_t name_matches = 0;
  std::uint64_t unknown_time_count = 0;
  std::uint64_t unknown_metadata_count = 0;
  std::uint64_t unknown_metadata_fields_count = 0;
  json unknown_examples = json::array();
  bool scan_capped = false;
  std::unordered_set<std::string> handled;
  std::vector<json> matched;

  void walk_error(std::string text) {
    coverage_errors.push_back(std::move(text));
    ++walk_errors;
  }
};

bool within_any(const fs::path& path, std::span<const fs::path> roots) {
  return std::any_of(roots.begin(), roots.end(),
                     [&](const fs::path& root) { return platform::path_is_within(path, root); });
}

bool name_matches(const FileSearchRequest& request, const std::string& name) {
  if (request.name_regex && !RE2::PartialMatch(name, *request.name_regex)) return false;
  if (request.substring && common::to_lower_full(name).find(*request.substring) == std::string::npos) return false;
  return true;
}

// Counts the requested labels the file lacks, then says whether its labels
// match. "other" stands for every file the classifier has not labelled, so a
// missing doc_type is no gap for it.
bool labels_match(SearchState& state, const json* index) {
  const FileSearchRequest& request = state.request;
  const auto label_missing = [&](const char* name) { return index == nullptr || (*index)[name].is_null(); };
  std::uint64_t missing = 0;
  if (request.doc_type && *request.doc_type != "other" && label_missing("doc_type")) ++missing;
  if (request.topic_cluster && label_missing("topic_cluster")) ++missing;
  if (missing > 0) {
    ++state.unknown_metadata_count;
    state.unknown_metadata_fields_count += missing;
  }
  if (request.doc_type) {
    const bool unlabelled = label_missing("doc_type");
    const bool equal = !unlabelled && (*index)["doc_type"] == *request.doc_type;
    if (!equal && !(unlabelled && *request.doc_type == "other")) return false;
  }
  if (request.topic_cluster) {
    if (label_missing("topic_cluster") || (*index)["topic_cluster"] != *request.topic_cluster) return false;
  }
  return true;
}

json time_evidence(const SearchState& state, const std::string& canonical, const platform::FileStatus& status,
                   const json* index) {
  json evidence = json::array();
  const std::string& field = *state.request.time_field;
  if (field == "modified") {
    if (status.modified.seconds >= 0) {
      evidence.push_back(format_file_time(status.modified.seconds, kSourceFilesystemModified));
    }
  } else if (field == "created") {
    if (status.born && status.born->seconds >= 0) {
      evidence.push_back(format_file_time(status.born->seconds, kSourceFilesystemCreated));
    }
  } else if (field == "indexed") {
    if (index != nullptr && (*index)["indexed_at"].is_number_integer()) {
      evidence.push_back(format_file_time((*index)["indexed_at"].get<std::int64_t>(), kSourceIndexedAt));
    }
  } else if (const auto found = state.downloads.downloads.find(canonical); found != state.downloads.downloads.end()) {
    evidence = found->second;
  }
  return evidence;
}

json file_entry(const fs::path& walked, const fs::path& canonical, const platform::FileStatus& status, json evidence,
                std::string_view time_status, const json* index) {
  json entry = json::object();
  entry["path"] = shown(canonical);
  entry["name"] = walked.has_filename() ? shown(walked.filename()) : shown(walked);
  entry["ext"] = common::ascii_lower(path_extension(canonical).value_or(std::string()));
  entry["size"] = status.size;
  entry["mtime"] = status.modified.seconds >= 0 ? json(status.modified.seconds) : json(nullptr);
  entry["metadata_source"] = "live_filesystem";
  entry["time_evidence"] = std::move(evidence);
  entry["time_status"] = time_status;
  if (index != nullptr) {
    for (const auto& [key, value] : index->items()) entry[key] = value;
  }
  return entry;
}

// One regular file met by the walk. False when the scan cap ends the walk.
bool consider_file(SearchState& state, const fs::path& walked) {
  const FileSearchRequest& request = state.request;
  const auto canonical = platform::canonicalize_path(walked);
  if (!canonical) {
    state.walk_error(canonical.error());
    return true;
  }
  if (!within_any(*canonical, request.roots)) return true;
  if (!state.handled.insert(canonical->native()).second) return true;
  const std::string name = walked.has_filename() ? shown(walked.filename()) : shown(walked);
  if (!extension_matches(*canonical, request.extensions)) return true;
  if (!name_matches(request, name)) return true;
  if (state.name_matches >= kScanCap) {
    state.scan_capped = true;
    return false;
  }
  ++state.name_matches;

  ++state.scanned_files;
  const auto status = platform::read_file_status(*canonical);
  if (!status) {
    state.walk_error(status.error().message);
    return true;
  }
  if (request.min_size && status->size < *request.min_size) return true;
  if (request.max_size && status->size > *request.max_size) return true;

  const auto indexed = state.index.files.find(canonical->native());
  const json* index = indexed == state.index.files.end() ? nullptr : &indexed->second;
  if (!labels_match(state, index)) return true;

  json evidence = json::array();
  std::string_view time_status = "not_requested";
  if (request.time_field) {
    evidence = time_evidence(state, canonical->native(), *status, index);
    if (evidence.empty()) {
      ++state.unknown_time_count;
      if (state.unknown_examples.size() < kUnknownExampleLimit) {
        state.unknown_examples.push_back(
            json{{"path", shown(*canonical)}, {"field", *request.time_field}, {"status", "unknown"}});
      }
      time_status = "unknown";
    } else {
      time_status = "known";
    }
  }
  if (request.has_window) {
    retain_evidence_in_window(evidence, request.window_start, request.window_end);
    if (evidence.empty()) return true;
  }
  state.matched.push_back(file_entry(walked, *canonical, *status, std::move(evidence), time_status, index));
  return true;
}

std::string walk_error_text(const fs::path& path, const std::error_code& error) {
  return shown(path) + ": " + common::os_error_text(error.value());
}

// Walks the folder at `depth` (the root is 0). False when the scan cap ends
// the walk. Links are neither followed nor listed; FIFOs, sockets and
// devices are no candidates and are never opened.
bool walk_folder(SearchState& state, const fs::path& folder, std::uint32_t depth) {
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) {
    state.walk_error(walk_error_text(folder, error));
    return true;
  }
  const fs::directory_iterator end;
  while (entries != end) {
    const fs::directory_entry entry = *entries;
    const std::string name = shown(entry.path().filename());
    if (state.request.include_hidden || !name.starts_with('.')) {
      std::error_code type_error;
      const fs::file_status status = entry.symlink_status(type_error);
      if (type_error) {
        state.walk_error(walk_error_text(entry.path(), type_error));
      } else if (fs::is_directory(status)) {
        if (depth + 1 >= state.request.max_depth) {
          ++state.depth_pruned;
        } else if (!walk_folder(state, entry.path(), depth + 1)) {
          return false;
        }
      } else if (fs::is_regular_file(status)) {
        if (!consider_file(state, entry.path())) return false;
      }
    }
    entries.increment(error);
    if (error) {
      state.walk_error(walk_error_text(folder, error));
      return true;
    }
  }
  return true;
}

// False when the scan cap ends the walk.
bool walk_root(SearchState& state, const fs::path& root) {
  const auto status = platform::read_file_status(root);
  if (!status) {
    state.walk_error(status.error().message);
    return true;
  }
  switch (status->kind) {
    case platform::FileKind::Directory:
      return walk_folder(state, root, 0);
    case platform::FileKind::Regular:
      return consider_file(state, root);
    case platform::FileKind::Link:
    case platform::FileKind::Other:
      return true;
  }
  return true;
}

json providers(const std::optional<std::string>& time_field) {
  if (!time_field) return json::array();
  if (*time_field == "modified" || *time_field == "created") return json::array({"filesystem metadata"});
  if (*time_field == "indexed") return json::array({"Tarvo file index"});
  return json::array({"Chrome completed download events"});
}

json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

json window_bound(const std::optional<std::int64_t>& seconds) {
  if (!seconds) return nullptr;
  return optional_text(local_time_text(*seconds));
}

json result_of(SearchState& state, std::uint64_t profiles_read) {
  const FileSearchRequest& request = state.request;
  std::stable_sort(state.matched.begin(), state.matched.end(),
                   [&](const json& a, const json& b) { return file_result_sorts_before(request.sort_by, a, b); });
  const std::uint64_t matched = state.matched.size();
  json page = json::array();
  for (std::uint64_t at = request.offset; at < matched && page.size() < request.limit; ++at) {
    page.push_back(std::move(state.matched[at]));
  }
  const std::uint64_t shown_count = page.size();
  const std::uint64_t next = request.offset > std::numeric_limits<std::uint64_t>::max() - shown_count
                                 ? std::numeric_limits<std::uint64_t>::max()
                                 : request.offset + shown_count;
  const bool more = next < matched;
  const bool walk_complete = !state.scan_capped && state.depth_pruned == 0 && state.walk_errors == 0;
  const bool scope_complete = state.coverage_errors.empty() && state.unknown_time_count == 0 && !more &&
                              walk_complete && state.unknown_metadata_count == 0;

  json roots = json::array();
  for (const fs::path& root : request.roots) roots.push_back(shown(root));
  json result = json::object();
  result["root"] = request.roots.size() == 1 ? json(shown(request.roots.front())) : json(nullptr);
  result["roots"] = std::move(roots);
  result["day"] = optional_text(request.day);
  result["local_now"] = local_time_text(request.local_now);
  result["time_field"] = optional_text(request.time_field);
  result["start_inclusive"] = window_bound(request.window_start);
  result["end_exclusive"] = window_bound(request.window_end);
  result["scanned_files"] = state.scanned_files;
  result["unknown_time_count"] = state.unknown_time_count;
  result["unknown_metadata_count"] = state.unknown_metadata_count;
  result["unknown_metadata_fields_count"] = state.unknown_metadata_fields_count;
  result["unknown_examples"] = std::move(state.unknown_examples);
  result["coverage_errors"] = state.coverage_errors;
  result["walk_errors"] = state.walk_errors;
  result["index_skipped_rows"] = state.index.skipped_rows;
  result["metadata_coverage"] = json{{"time_field", optional_text(request.time_field)},
                                     {"chrome_profiles_read", profiles_read},
                                     {"providers", providers(request.time_field)}};
  result["search_scope"] = kSearchScope;
  result["include_hidden"] = request.include_hidden;
  result["follow_symlinks"] = false;
  result["respect_gitignore"] = false;
  result["image_content_inspected"] = false;
  result["max_depth"] = request.max_depth;
  result["depth_pruned"] = state.depth_pruned;
  result["scan_capped"] = state.scan_capped;
  result["matched_is_lower_bound"] = !walk_complete;
  result["scope_note"] = kScopeNote;
  result["answer_instruction"] = kAnswerInstruction;
  result["normalization"] = json{{"name_regex_replaces_name_contains", request.name_regex != nullptr},
                                 {"invalid_regex_falls_back_to_substring", request.regex_did_not_compile}};
  result["matched"] = matched;
  result["shown"] = shown_count;
  result["files"] = std::move(page);
  result["next_offset"] = more ? json(next) : json(nullptr);
  result["truncated"] = more;
  result["walk_complete"] = walk_complete;
  result["scope_complete"] = scope_complete;
  return result;
}

}  // namespace

tl::expected<json, std::string> file_search_run(store::Connection& connection, const json& arguments) {
  return file_search_run(connection, arguments, ChromeDownloadSource{});
}

tl::expected<json, std::string> file_search_run(store::Connection& connection, const json& arguments,
                                                const ChromeDownloadSource& download_source) {
  std::vector<fs::path> roots = TRY(documents::resolve_search_roots(connection, arguments));
  const IndexEnrichment index = build_index_enrichment(connection, roots);
  const FileSearchRequest request = TRY(read_file_search_request(arguments, std::move(roots)));

  ChromeDownloadScan downloads;
  if (request.time_field == "downloaded") {
    downloads = chrome_downloads_read(download_source, request.roots, request.extensions);
  }
  SearchState state{request, index, downloads};
  if (index.error) state.coverage_errors.push_back(*index.error);
  state.coverage_errors.insert(state.coverage_errors.end(), downloads.coverage_errors.begin(),
                               downloads.coverage_errors.end());
  for (const fs::path& root : request.roots) {
    if (!walk_root(state, root)) break;
  }
  return result_of(state, downloads.profiles_read);
}

tl::expected<json, std::string> find_files_on_disk_handler(store::Connection& connection, const json& arguments) {
  return file_search_run(connection, arguments);
}

}  // namespace tarvo::assistant
