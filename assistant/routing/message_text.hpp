#pragma once

// Text preparation and intent predicates over a chat message, shared by the
// capability route: quoted material blanked, clauses with their negated tails
// cut off, the supplied-context restriction, and the local-file and
// authored-document predicates. Pure text work: no state, no I/O, no errors.

#include "store/connection.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::documents {
class RoutingPattern;
}  // namespace tarvo::documents

namespace tarvo::assistant {


// Whether `text` contains one of `words` (plain byte comparison; a space at
// either end of a word is part of it). Routing tests its keyword tables on
// text that is already lower-cased.
bool contains_any(std::string_view text, std::span<const std::string_view> words);

// The message lower-cased (full Unicode mapping) with quoted spans blanked:
// each quote character becomes a space and the quoted content becomes
// spaces (line feeds stay), except a quoted browser name right after a
// surface verb ("open “Chrome”"), which is kept.
std::string mask_quoted_text(std::string_view text);

// The clauses of a text, in order: split at clause separators, each piece cut
// before its first negative action word, trimmed, empty pieces dropped.
// The slices point into `text`.
std::vector<std::string_view> routing_clauses(std::string_view text);

// The clauses of `text` joined with one space: the clause text.
std::string routing_clause_text(std::string_view text);

// A message as every predicate of one route reads it, prepared once: the
// masked text, its clauses and their clause text, and the message trimmed
// and lower-cased. The clauses point into `masked`, so a reading stays where
// it was made.
struct MessageReading {
  explicit MessageReading(std::string_view message);
  MessageReading(const MessageReading&) = delete;
  MessageReading& operator=(const MessageReading&) = delete;

  std::string_view text;                  // the message as written
  std::string masked;                     // mask_quoted_text(text)
  std::vector<std::string_view> clauses;  // routing_clauses(masked)
  std::string clause_text;                // routing_clause_text(masked)
  std::string trimmed_lower;              // text trimmed, then lower-cased
};

// The negative action words that cut a clause and mark a browser mention as
// refused; compiled once, on first use.
const documents::RoutingPattern& negative_routing_action_pattern();

// The user limited the answer to the material they supplied; on masked text.
bool supplied_context_restricted(std::string_view masked);

// The message is about the user's own local files.
bool detect_local_artifact(std::string_view text);
// The same, on text already trimmed and lower-cased.
bool local_artifact_of_lowered(std::string_view trimmed_lower);

// A local folder is named; on lower-cased text.
bool mentions_local_folder(std::string_view lowered);

// The message asks to create or edit a file of a named document format; on
// text already trimmed and lower-cased.
bool artifact_authoring_of_lowered(std::string_view trimmed_lower);

// The requested document formats ("docx", "xlsx", "pptx", "pdf", "rtf",
// "md"), in that order, each at most once.
std::vector<std::string_view> artifact_format_label(std::string_view text);

// A slide and element that a finding text names ("slide 3, element 2:").
struct SlideElementRef {
  std::uint64_t slide = 0;
  std::uint64_t element = 0;
};

// The first reference in the finding, when both numbers are valid unsigned
// 64-bit decimals.
std::optional<SlideElementRef> slide_element_reference(std::string_view finding);

// The draft status of the deck at `path` for a failed presentation call:
// the first page of edit targets, starting at the element the finding names
// when it names one; none when the status cannot be read.
std::optional<nlohmann::json> slide_element_ref_regex(store::Connection& store, const std::filesystem::path& path,
                                                      std::string_view finding);

}  // namespace tarvo::assistant
