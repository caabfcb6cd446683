/*
 * Turns JSON text into file classifications and document briefs, and scores passages by their
 * distinct words. One reader is passed by reference down through the nested calls, so each value
 * is read from where the one before it ended. The record functions hand a shape to the shared
 * record reader, which calls back with a field's position for a lambda to store the value. Both
 * whole-text entry points go through one template that runs a record function and then checks the
 * end of the text. Failures travel up as JsonError until read_document_context turns them into an
 * empty optional.
 */
#include "search/classification/doc_records.hpp"

#include "common/json/json_record.hpp"
#include "common/try.hpp"
#include "common/text/unicode.hpp"

#include <algorithm>
#include <cstddef>
#include <span>
#include <unordered_set>
#include <utility>

namespace tarvo::search {

namespace {

using common::JsonError;
using common::JsonReader;
using common::JsonToken;

constexpr std::string_view kExpectUnit = "unit";
constexpr std::uint32_t kDistinctWordCap = 60;

// Positions in this table are the case numbers in read_file_doc_record: "is_in_project" stands at
// 3 and is stored by case 3. Reordering or inserting a name means changing that switch as well,
// and it also changes the array form of the record.
constexpr common::RecordField kFileDocFields[] = {
    {"doc_type"}, {"file_extension"}, {"file_path"}, {"is_in_project"},
    {"description"}, {"topic_cluster"}, {"keywords"}, {"language"},
};
constexpr common::RecordShape kFileDocShape{.name = "FileDoc", .fields = kFileDocFields};

// Tied in the same way to the switch in read_document_context_record, where "tokens" at position 6
// is taken by the default case.
constexpr common::RecordField kDocumentContextFields[] = {
    {"method"}, {"unit_kind"}, {"unit_count"}, {"outline"}, {"evidence"}, {"text"}, {"tokens"},
};
constexpr common::RecordShape kDocumentContextShape{.name = "DocumentContext", .fields = kDocumentContextFields};

constexpr common::RecordField kEvidenceFields[] = {{"unit"}, {"label"}, {"quote"}};
constexpr common::RecordShape kEvidenceShape{.name = "Evidence", .fields = kEvidenceFields};

tl::expected<std::vector<std::string>, JsonError> read_texts(JsonReader& reader) {
  return common::read_list(reader, [](JsonReader& at) { return at.read_string(); });
}

tl::expected<Evidence, JsonError> read_evidence(JsonReader& reader) {
  Evidence evidence;
  // A TRY inside the lambda returns from the lambda alone and hands the failure to read_record;
  // the TRY around the call is what leaves this function, so a half-filled record is not returned.
  TRY(common::read_record(reader, kEvidenceShape, [&](std::size_t field, JsonReader& at) -> tl::expected<void, JsonError> {
    switch (field) {
      case 0:
        evidence.unit = TRY(common::read_value_at(at, common::read_u32));
        break;
      case 1:
        evidence.label = TRY(at.read_string());
        break;
      // Position 2, the last in kEvidenceFields, arrives here. A fourth field without a case of
      // its own would arrive here too and overwrite the quote.
      default:
        evidence.quote = TRY(at.read_string());
        break;
    }
    return {};
  }));
  return evidence;
}

}  // namespace

tl::expected<FileDoc, JsonError> read_file_doc_record(JsonReader& reader) {
  FileDoc doc;
  TRY(common::read_record(reader, kFileDocShape, [&](std::size_t field, JsonReader& at) -> tl::expected<void, JsonError> {
    switch (field) {
      case 0:
        doc.doc_type = TRY(read_doc_type(at));
        break;
      case 1:
        doc.file_extension = TRY(at.read_string());
        break;
      case 2:
        doc.file_path = TRY(at.read_string());
        break;
      case 3:
        doc.is_in_project = TRY(common::read_value_at(at, common::read_bool));
        break;
      case 4:
        doc.description = TRY(at.read_string());
        break;
      case 5:
        doc.topic_cluster = TRY(at.read_string());
        break;
      case 6:
        doc.keywords = TRY(read_texts(at));
        break;
      default:
        doc.language = TRY(at.read_string());
        break;
    }
    return {};
  }));
  return doc;
}

tl::expected<DocumentContext, JsonError> read_document_context_record(JsonReader& reader) {
  DocumentContext context;
  TRY(common::read_record(
      reader, kDocumentContextShape, [&](std::size_t field, JsonReader& at) -> tl::expected<void, JsonError> {
        switch (field) {
          case 0:
            context.method = TRY(at.read_string());
            break;
          case 1:
            context.unit_kind = TRY(at.read_string());
            break;
          case 2:
            context.unit_count = TRY(common::read_value_at(at, common::read_u64));
            break;
          case 3:
            context.outline = TRY(read_texts(at));
            break;
          case 4:
            context.evidence = TRY(read_evidence_list(at));
            break;
          case 5:
            context.text = TRY(at.read_string());
            break;
          default:
            context.tokens = TRY(common::read_value_at(at, common::read_u64));
            break;
        }
        return {};
      }));
  return context;
}

namespace {

// One record, then nothing but white space to the end of the text.
template <class Read>
auto read_whole(std::string_view text, Read&& read) -> std::invoke_result_t<Read&, JsonReader&> {
  JsonReader reader(text);
  auto record = TRY(read(reader));
  // Without this check a valid record followed by further text would be accepted. The record
  // functions leave it out because their cursor may stand inside a larger text.
  TRY(reader.finish());
  return record;
}

}  // namespace

// The enum value is the index, so DocType::Legal, value 6, gives "legal". The argument must be a
// declared enumerator, as the index is not checked against the 11 names.
std::string_view doc_type_text(DocType type) { return kDocTypeNames[static_cast<std::size_t>(type)]; }

tl::expected<DocType, JsonError> read_doc_type(JsonReader& reader) {
  const std::span<const std::string_view> names(kDocTypeNames);
  // The form is chosen by looking at the next token without consuming it. The string "legal" is
  // matched at index 6 and cast directly to DocType::Legal, which holds only while the names and
  // the enumerators keep the same order.
  switch (reader.peek()) {
    case JsonToken::kString:
      return static_cast<DocType>(TRY(common::read_variant(reader, names)));
    case JsonToken::kObject:
      break;
    default:
      return tl::unexpected(reader.expected_value());
  }
  TRY(reader.begin_object());
  // The object must name the type: an empty one, or one whose key is not a
  // string, fails at what stands there.
  if (reader.peek() != JsonToken::kString) return tl::unexpected(reader.expected_value());
  // The returned flag is ignored because the peek above already found a key; the call is still
  // needed to bring the reader to that key, which read_variant then reads as the type's name.
  TRY(reader.next_key_start());
  const auto index = TRY(common::read_variant(reader, names));
  TRY(reader.expect_colon());
  // Checked before skip_value, which does not ask for null: {"legal": null} passes, {"legal": 1}
  // fails here.
  if (reader.peek() != JsonToken::kNull) return tl::unexpected(reader.invalid_type(kExpectUnit));
  TRY(reader.skip_value());
  if (TRY(reader.next_key_start())) return tl::unexpected(reader.expected_value());
  return static_cast<DocType>(index);
}

tl::expected<std::vector<Evidence>, JsonError> read_evidence_list(JsonReader& reader) {
  return common::read_list(reader, read_evidence);
}

tl::expected<FileDoc, JsonError> read_file_doc(std::string_view text) { return read_whole(text, read_file_doc_record); }

std::optional<DocumentContext> read_document_context(std::string_view text) {
  auto context = read_whole(text, read_document_context_record);
  // The position and text of the failure are dropped here; callers learn only that there is no
  // brief.
  if (!context) return std::nullopt;
  return std::move(*context);
}

std::uint32_t distinct_word_score(std::string_view text) {
  // The set holds views into `text` rather than copies of the words, and it does not outlive the
  // call.
  std::unordered_set<std::string_view> words;
  for (std::string_view word : common::split_white_space(text)) {
    words.insert(word);
    // Beyond the cap the exact count no longer matters.
    if (words.size() > kDistinctWordCap) break;
  }
  // The loop stops with 61 words in the set, so the count still has to be brought down to 60. The
  // text "a b a" scores 2, and an empty one 0.
  return static_cast<std::uint32_t>(std::min<std::size_t>(words.size(), kDistinctWordCap));
}

}  // namespace tarvo::search
