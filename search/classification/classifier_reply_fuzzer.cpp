// Feeds arbitrary bytes to the reader of the document classifier's answer,
// as the body the model's service sends and as the model's own output text
// inside a well-formed answer, and to the cutter of evidence pieces, as a
// line of a document's body.
//
// An answer reads as a classification whose type is one the schema offers,
// whose texts are UTF-8 and no larger than the body, and which reads back the
// same when the model answers it again in either of the record's forms (an
// object, an array of its fields); or as a refusal
// in UTF-8; or fails with one of the reader's texts, UTF-8 when the body is.
// Evidence pieces are consecutive views of the line, none longer than 420
// characters, each but the last cut at its window or after white space or a
// sentence mark, only a last piece of white space dropped. Both are the same
// twice, and their time grows with the text, not faster.

#include "common/fuzzing/processor_time.hpp"
#include "common/json/json_writer.hpp"
#include "common/text/unicode.hpp"
#include "search/classification/doc_classifier.hpp"
#include "search/classification/evidence_pieces.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

using tarvo::fuzzing::processor_seconds_of;

namespace {

namespace search = tarvo::search;

// The evidence window, in characters (search/context/document_context.cpp).
constexpr std::size_t kPieceWindow = 420;

[[noreturn]] void fail(const char* what, std::string_view input, std::string_view detail) {
  std::fprintf(stderr, "%s\ninput: %.*s\n%.*s\n", what, static_cast<int>(std::min<std::size_t>(input.size(), 300)),
               input.data(), static_cast<int>(std::min<std::size_t>(detail.size(), 300)), detail.data());
  std::abort();
}

bool same(const tl::expected<search::ClassifierOutcome, std::string>& a,
          const tl::expected<search::ClassifierOutcome, std::string>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return a.error() == b.error();
  if (a->index() != b->index()) return false;
  if (const auto* classified = std::get_if<search::Classified>(&*a)) {
    return classified->doc == std::get<search::Classified>(*b).doc;
  }
  if (const auto* refused = std::get_if<search::Refused>(&*a)) {
    return refused->message == std::get<search::Refused>(*b).message;
  }
  return std::get<search::Unusable>(*a).reason == std::get<search::Unusable>(*b).reason;
}

// A well-formed answer whose first content part is `part`.
std::string answer_with(const nlohmann::json& part) {
  const nlohmann::json reply = {
      {"output", nlohmann::json::array({{{"type", "message"}, {"content", nlohmann::json::array({part})}}})}};
  return tarvo::common::write_json(reply);
}

std::string answer_with_text(std::string_view text) {
  return answer_with({{"type", "output_text"}, {"text", tarvo::common::lossy_utf8(text)}});
}

void check_doc(std::string_view body, const search::FileDoc& doc) {
  const auto type = static_cast<std::size_t>(doc.doc_type);
  if (type >= search::kDocTypeNames.size()) fail("a document type the schema does not offer", body, "");
  std::size_t bytes = 0;
  const auto text = [&](const std::string& value) {
    if (!tarvo::common::is_valid_utf8(value)) fail("a classification text not UTF-8", body, value);
    bytes += value.size();
  };
  text(doc.file_extension);
  text(doc.file_path);
  text(doc.description);
  text(doc.topic_cluster);
  text(doc.language);
  for (const std::string& keyword : doc.keywords) text(keyword);
  if (bytes > body.size()) fail("a classification larger than its answer", body, std::to_string(bytes));

  const nlohmann::ordered_json fields = {
      {"doc_type", search::doc_type_text(doc.doc_type)},
      {"file_extension", doc.file_extension},
      {"file_path", doc.file_path},
      {"is_in_project", doc.is_in_project},
      {"description", doc.description},
      {"topic_cluster", doc.topic_cluster},
      {"keywords", doc.keywords},
      {"language", doc.language},
  };
  nlohmann::ordered_json values = nlohmann::ordered_json::array();
  for (const auto& [name, value] : fields.items()) values.push_back(value);
  for (const std::string& record : {tarvo::common::write_json(fields), tarvo::common::write_json(values)}) {
    const auto again = search::read_classifier_reply(answer_with_text(record));
    if (!again || !std::holds_alternative<search::Classified>(*again) ||
        std::get<search::Classified>(*again).doc != doc) {
      fail("the classification answered again reads otherwise", body, record);
    }
  }
}

constexpr std::string_view kErrorPrefixes[] = {
    search::kDocMetaNotJson, search::kDocMetaAnswerFailed, search::kDocMetaMissingOutput,
    search::kDocMetaSchemaMismatch, search::kDocMetaNoOutput,
};

void check_reply(std::string_view body) {
  const auto outcome = search::read_classifier_reply(body);
  if (!same(search::read_classifier_reply(body), outcome)) fail("not deterministic", body, "");
  const bool utf8 = tarvo::common::is_valid_utf8(body);
  if (!outcome) {
    const std::string& error = outcome.error();
    if (std::none_of(std::begin(kErrorPrefixes), std::end(kErrorPrefixes),
                     [&](std::string_view prefix) { return error.starts_with(prefix); })) {
      fail("a failure of no known kind", body, error);
    }
    if (utf8 && !tarvo::common::is_valid_utf8(error)) fail("a failure not UTF-8", body, error);
    // The body is quoted at most once, cut to a few hundred characters,
    // besides what a schema error names of it.
    if (error.size() > 2 * body.size() + 4096) fail("a failure larger than its answer", body, error);
    return;
  }
  if (std::holds_alternative<search::Unusable>(*outcome)) fail("the reader gave an unusable outcome", body, "");
  if (const auto* refused = std::get_if<search::Refused>(&*outcome)) {
    if (!tarvo::common::is_valid_utf8(refused->message)) fail("a refusal not UTF-8", body, refused->message);
    if (refused->message.size() > std::max(body.size(), search::kNoRefusalMessage.size())) {
      fail("a refusal larger than its answer", body, refused->message);
    }
    return;
  }
  check_doc(body, std::get<search::Classified>(*outcome).doc);
}

bool ends_a_piece(std::string_view piece) {
  // The last scalar value of the piece.
  std::size_t at = 0;
  char32_t last = 0;
  while (at < piece.size()) last = tarvo::common::next_scalar(piece, at);
  return tarvo::common::is_white_space(last) || last == U'.' || last == U'!' || last == U'?' || last == U'\u3002' ||
         last == U'\uFF01' || last == U'\uFF1F';
}

bool all_white_space(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    if (!tarvo::common::is_white_space(tarvo::common::next_scalar(text, at))) return false;
  }
  return true;
}

void check_pieces(std::string_view text) {
  const std::vector<std::string_view> pieces = search::split_evidence_pieces(text);
  if (search::split_evidence_pieces(text) != pieces) fail("pieces not deterministic", text, "");
  const bool utf8 = tarvo::common::is_valid_utf8(text);
  std::size_t at = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::string_view piece = pieces[i];
    if (piece.data() != text.data() + at || at + piece.size() > text.size()) fail("a piece out of place", text, piece);
    at += piece.size();
    if (piece.empty()) fail("an empty piece", text, "");
    const std::size_t characters = tarvo::common::scalar_count(piece);
    if (characters > kPieceWindow) fail("a piece longer than its window", text, piece);
    if (utf8 && !tarvo::common::is_valid_utf8(piece)) fail("a piece not UTF-8", text, piece);
    if (i + 1 < pieces.size() && characters != kPieceWindow && !ends_a_piece(piece)) {
      fail("a piece cut in the middle of a word", text, piece);
    }
  }
  const std::string_view rest = text.substr(at);
  if (!rest.empty() && (!all_white_space(rest) || tarvo::common::scalar_count(rest) > kPieceWindow)) {
    fail("text left out", text, rest);
  }
}

std::string repeated(std::string_view text, std::size_t size) {
  std::string out;
  if (text.empty()) return out;
  while (out.size() < size) out += text;
  return out;
}

template <typename Work>
void check_linear(std::string_view input, const char* what, Work work, std::size_t at_least) {
  const std::string little = repeated(input, std::max(at_least, input.size()));
  const std::string large = repeated(little, 16 * little.size());
  const double t_little = processor_seconds_of([&] { work(little); }, 3);
  const double t_large = processor_seconds_of([&] { work(large); });
  if (t_large > 64 * t_little + 0.05) {
    fail(what, input, std::to_string(t_little) + " s, then " + std::to_string(t_large));
  }
}

void check_all_linear(std::string_view input, std::size_t at_least) {
  check_linear(input, "pieces take time faster than the text", [](const std::string& text) {
    (void)search::split_evidence_pieces(text);
  }, at_least);
  check_linear(input, "an output text takes time faster than its size", [](const std::string& text) {
    (void)search::read_classifier_reply(answer_with_text(text));
  }, at_least);
  check_linear(input, "an answer takes time faster than its size", [](const std::string& text) {
    (void)search::read_classifier_reply(text);
  }, at_least);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  check_all_linear("word ", 1 << 16);
  check_all_linear("\xE4\xB8\xAD", 1 << 16);
  check_all_linear("[", 1 << 16);
  check_all_linear("{\"output\":[", 1 << 16);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_reply(input);
  // The same bytes as the model's output text and as its refusal.
  check_reply(answer_with_text(input));
  const std::string refusal = answer_with({{"type", "refusal"}, {"refusal", tarvo::common::lossy_utf8(input)}});
  const auto refused = search::read_classifier_reply(refusal);
  if (!refused || !std::holds_alternative<search::Refused>(*refused) ||
      std::get<search::Refused>(*refused).message != tarvo::common::lossy_utf8(input)) {
    fail("a refusal reads otherwise", input, "");
  }
  check_pieces(input);

  // One input in sixty-four, repeated to 8 KiB and to sixteen times that.
  if (size > 0 && std::hash<std::string_view>()(input) % 64 == 0) check_all_linear(input, 1 << 13);
  return 0;
}
