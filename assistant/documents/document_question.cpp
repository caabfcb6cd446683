/*
 * Turns answer modes into text and answers every question with one fixed error, its arguments
 * unread.
 */
#include "assistant/documents/document_question.hpp"

namespace tarvo::assistant {

std::string_view answer_mode_name(AnswerMode mode) {
  switch (mode) {
    case AnswerMode::Semantic:
      return "semantic";
    case AnswerMode::Bm25:
      return "bm25";
    case AnswerMode::Empty:
      return "empty";
  }
  // Reached only by a value outside the three enumerators, which a cast can produce.
  return "empty";
}

tl::expected<DocumentAnswer, store::StoreError> answer_document_question(store::Connection&, std::string_view,
                                                                         std::uint64_t, std::optional<std::int64_t>) {
  return tl::unexpected(store::StoreError::other(std::string(kDocumentQuestionNotAvailable)));
}

}  // namespace tarvo::assistant
