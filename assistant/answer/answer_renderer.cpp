#include "assistant/answer/answer_renderer.hpp"

namespace tarvo::assistant {
namespace {

// Reports no success for work it cannot do: every check and rendering fails
// with the same text, and no member is ever found.
class UnavailableAnswerRenderer final : public AnswerRenderer {
 public:
  std::optional<std::size_t> find_top_level_json_key(std::string_view, std::string_view) const override {
    return std::nullopt;
  }
  std::optional<std::string> check_answer_markdown(std::string_view) const override {
    return std::string(kStructuredRenderingNotAvailable);
  }
  tl::expected<std::string, std::string> render_answer_part(const AnswerPart&) const override {
    return tl::unexpected(std::string(kStructuredRenderingNotAvailable));
  }
  tl::expected<RenderedAnswer, std::string> render_structured_answer(std::string_view) const override {
    return tl::unexpected(std::string(kStructuredRenderingNotAvailable));
  }
};

}  // namespace

const AnswerRenderer& unavailable_answer_renderer() {
  static const UnavailableAnswerRenderer renderer;
  return renderer;
}

}  // namespace tarvo::assistant
