#pragma once

// The classification of a file (FileDoc) and the prepared reading brief of a
// document (DocumentContext with its Evidence), read back from the JSON texts
// the classifier's model answers with and the store keeps. Each record reads
// as an object (keys in any order, unknown keys skipped, a repeated key
// refused) or as an array of its fields in declaration order, straight from
// the text, and every failure names its line and column.

#include "common/json/json_errors.hpp"
#include "common/json/json_reader.hpp"

#include <tl/expected.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::search {

enum class DocType {
  CourseMaterial,
  OfficeDoc,
  Stats,
  Project,
  Credentials,
  Banking,
  Legal,
  Research,
  Artwork,
  Game,
  Other,
};

// The texts of the document types, in the order of DocType; the same text is
// the JSON spelling and what the store keeps in `doc_type`.
inline constexpr std::array<std::string_view, 11> kDocTypeNames = {
    "course_material", "office_doc", "stats", "project", "credentials", "banking",
    "legal",           "research",   "artwork", "game",  "other",
};

std::string_view doc_type_text(DocType type);

struct FileDoc {
  DocType doc_type = DocType::Other;
  std::string file_extension;
  std::string file_path;
  bool is_in_project = false;
  std::string description;
  std::string topic_cluster;
  std::vector<std::string> keywords;
  std::string language;

  friend bool operator==(const FileDoc&, const FileDoc&) = default;
};

// One quoted passage of a document brief.
struct Evidence {
  std::uint32_t unit = 0;
  std::string label;
  std::string quote;

  friend bool operator==(const Evidence&, const Evidence&) = default;
};

struct DocumentContext {
  std::string method;
  std::string unit_kind;
  std::uint64_t unit_count = 0;
  std::vector<std::string> outline;
  std::vector<Evidence> evidence;
  std::string text;
  std::uint64_t tokens = 0;

  friend bool operator==(const DocumentContext&, const DocumentContext&) = default;
};

// One document type at the reader's cursor: its text as a string, or an
// object whose only member is named by the text and holds null. An unknown
// text fails with "unknown variant `t`, expected one of `course_material`,
// ..."; a member value other than null with "invalid type: ..., expected
// unit"; any other value, and a second member, with "expected value".
tl::expected<DocType, common::JsonError> read_doc_type(common::JsonReader& reader);

// One list of Evidence records at the reader's cursor; the first failing
// element ends it. Anything but an array fails naming "a sequence".
tl::expected<std::vector<Evidence>, common::JsonError> read_evidence_list(common::JsonReader& reader);

// One record at the reader's cursor, in its object or its array form; what
// follows it is left unread.
tl::expected<FileDoc, common::JsonError> read_file_doc_record(common::JsonReader& reader);
tl::expected<DocumentContext, common::JsonError> read_document_context_record(common::JsonReader& reader);

// A whole text holding one FileDoc and nothing but white space around it.
tl::expected<FileDoc, common::JsonError> read_file_doc(std::string_view text);

// A whole text holding one DocumentContext, or none when it does not read
// completely; a cached brief that does not read is simply prepared again.
std::optional<DocumentContext> read_document_context(std::string_view text);

// The number of distinct words of `text` (runs between Unicode white space,
// compared byte for byte), at most 60: long passages rank alike, short and
// repetitive ones below them.
std::uint32_t distinct_word_score(std::string_view text);

}  // namespace tarvo::search
