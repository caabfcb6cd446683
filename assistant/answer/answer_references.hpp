#pragma once

// Which generated files an answer may point to, and whether a document or
// its preview has been seen already in this turn.

#include "store/connection.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarvo::assistant {

inline constexpr std::string_view kAnswerReferenceInstructionHead =
    "After required rendering and visual inspection, copy these exact answer_references into answer[].references. "
    "They already contain the indexed file_id and absolute path: do not query_files merely to rediscover them. Never "
    "invent a web URL such as ";
inline constexpr std::string_view kAnswerReferenceInstructionTail =
    " or use Markdown/sandbox links in content. The host supplies the artifact cards.";

// A preview image already attached to the model input in this turn.
struct EarlierPreview {
  std::filesystem::path path;         // the previewed document
  std::optional<std::string> digest;  // its content fingerprint, when known
};

// The reference {"file_id", "kind": "file", "path"} of `candidate` when it
// is a path text of an existing regular file (links followed) with the
// extension pdf, pptx, docx or xlsx in any letter case that `files` holds
// with an id above 0; none otherwise, whatever the reason.
std::optional<nlohmann::json> reference_for_candidate(store::Connection& connection, const nlohmann::json& candidate);

// Advances `next` past the next candidate that yields a reference and
// returns it; none when the candidates are exhausted.
template <class Iterator>
std::optional<nlohmann::json> resolve_reference_file_ids(store::Connection& connection, Iterator& next,
                                                         Iterator end) {
  while (next != end) {
    const nlohmann::json& candidate = *next;
    ++next;
    if (auto reference = reference_for_candidate(connection, candidate)) return reference;
  }
  return std::nullopt;
}

// The instruction that goes with the references of produced documents.
std::string answer_reference_instruction();

// After a successful call of `tool_name`, the documents among the
// "artifacts" of the call's result summary (the files the tool wrote) that
// can be referenced in the answer: "answer_references" (all of them, in
// order) with "answer_instruction", and "answer_reference" as well when
// there is exactly one. Nothing changes for a failed call or when no
// artifact is a referenceable document.
void answer_reference_block(store::Connection& connection, std::string_view tool_name, nlohmann::json& output,
                            bool succeeded);

// True when the file's content fingerprint equals `expected` byte for byte;
// false when it differs or cannot be computed.
bool file_fingerprint_matches(const std::filesystem::path& path, std::string_view expected);

// True when an earlier preview has the same path (byte-exact) and a digest
// equal to `digest`; previews without a digest never match.
bool preview_already_sent(const std::filesystem::path& path, std::string_view digest,
                          std::span<const EarlierPreview> earlier);

}  // namespace tarvo::assistant
