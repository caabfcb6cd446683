#pragma once

// The parts of a structured final answer: Markdown prose, the typed
// references shown as links after it, and the break that follows it. They are
// read from the finished answer as a parsed value, and from the growing answer
// text while it streams; both follow the same rules, so a part reads the same
// way in either.

#include "common/json/json_errors.hpp"
#include "common/json/json_record.hpp"
#include "documents/records/record_enums.hpp"

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarvo::assistant {

struct FileReference {
  std::int64_t file_id = 0;
  std::string path{};

  bool operator==(const FileReference&) const = default;
};

struct WebReference {
  std::string label{};
  std::string url{};

  bool operator==(const WebReference&) const = default;
};

// Tagged by its member `kind` ("file" or "web"), which may stand anywhere
// among the members.
using Reference = std::variant<FileReference, WebReference>;

struct AnswerPart {
  std::string content{};
  std::vector<Reference> references{};
  documents::BreakKind break_after = documents::BreakKind::kNone;

  bool operator==(const AnswerPart&) const = default;
};

// The members of a reference other than `kind`, in the order met (a repeated
// name included), or the values after the kind in the array form.
tl::expected<FileReference, common::JsonError> read_file_reference_fields(const common::JsonMembers& members);
tl::expected<FileReference, common::JsonError> read_file_reference_fields(const nlohmann::json& values);
tl::expected<WebReference, common::JsonError> read_web_reference_fields(const common::JsonMembers& members);
tl::expected<WebReference, common::JsonError> read_web_reference_fields(const nlohmann::json& values);

// The envelope's `answer` member.
tl::expected<std::vector<AnswerPart>, common::JsonError> deserialize_answer_parts(const nlohmann::json& value);

// One value at the reader's cursor: a part's `references`, or its
// `break_after`. The reader is left right after the value; failures carry the
// position.
tl::expected<std::vector<Reference>, common::JsonError> deserialize_reference_list_text(common::JsonReader& reader);
tl::expected<documents::BreakKind, common::JsonError> deserialize_break_kind(common::JsonReader& reader);

// One whole part at the reader's cursor, by the rules of the parsed form; the
// reader is left right after it and nothing beyond it is looked at, so a part
// reads as soon as its closing brace has arrived.
tl::expected<AnswerPart, common::JsonError> deserialize_answer_part_text(common::JsonReader& reader);

}  // namespace tarvo::assistant
