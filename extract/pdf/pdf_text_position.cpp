// The text position of a PDF page and how a move of it parts the text.

#include "extract/pdf/pdf_text_position.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace tarvo::extract {

void TextPosition::begin_text() {
  text_ = {1, 0, 0, 1, 0, 0};
  line_ = text_;
}

void TextPosition::move_line(float tx, float ty) {
  line_[4] += tx * line_[0] + ty * line_[2];
  line_[5] += tx * line_[1] + ty * line_[3];
  text_ = line_;
}

void TextPosition::set_matrix(const Matrix& matrix) {
  text_ = matrix;
  line_ = matrix;
}

void TextPosition::advance(float tx) {
  text_[4] += tx * text_[0];
  text_[5] += tx * text_[1];
}

void TextPosition::concat(const Matrix& matrix) { ctm_ = multiply(matrix, ctm_); }

TextPosition::Matrix TextPosition::multiply(const Matrix& l, const Matrix& r) {
  return {l[0] * r[0] + l[1] * r[2],        l[0] * r[1] + l[1] * r[3],        l[2] * r[0] + l[3] * r[2],
          l[2] * r[1] + l[3] * r[3],        l[4] * r[0] + l[5] * r[2] + r[4], l[4] * r[1] + l[5] * r[3] + r[5]};
}

float TextPosition::along_page() const {
  const Matrix here = placed();
  const float length = std::hypot(here[0], here[1]);
  if (!std::isfinite(length) || length < 1e-9F) return here[4];
  return (here[4] * here[0] + here[5] * here[1]) / length;
}

float TextPosition::em_on_page(float font_size) const {
  const Matrix here = placed();
  return font_size * std::hypot(here[0], here[1]);
}

void TextPosition::mark_end(float font_size) { end_ = End{.matrix = placed(), .font_size = font_size}; }

namespace {

// Where `to` lies from the origin of `from`, in the text space of `from` and
// in ems of `font_size`: along its line and across it. Nothing when `from`
// flattens the page or the figures overflow.
struct EmOffset {
  float along;
  float across;
};

std::optional<EmOffset> em_offset(const TextPosition::Matrix& from, float font_size, float to_x, float to_y) {
  const float determinant = from[0] * from[3] - from[1] * from[2];
  if (!std::isfinite(determinant) || std::fabs(determinant) < 1e-9F || !(font_size > 0)) return std::nullopt;
  const float dx = to_x - from[4];
  const float dy = to_y - from[5];
  const EmOffset offset{.along = (from[3] * dx - from[2] * dy) / determinant / font_size,
                        .across = (from[0] * dy - from[1] * dx) / determinant / font_size};
  if (!std::isfinite(offset.along) || !std::isfinite(offset.across)) return std::nullopt;
  return offset;
}

}  // namespace

TextJoin TextPosition::join(float advance) const {
  if (!end_) return TextJoin::None;
  const Matrix& m = end_->matrix;
  const Matrix here = placed();
  const auto start = em_offset(m, end_->font_size, here[4], here[5]);
  if (!start) return here[4] == m[4] && here[5] == m[5] ? TextJoin::None : TextJoin::LineBreak;
  if (std::fabs(start->across) > kLineBreakEms) return TextJoin::LineBreak;
  // Where the string will end: its advance along its own line, on the page.
  const auto finish = em_offset(m, end_->font_size, here[4] + advance * here[0], here[5] + advance * here[1]);
  const float nearer = finish ? std::min(start->along, finish->along) : start->along;
  if (nearer > kWordGapEms || start->along < -kBackwardWordEms) return TextJoin::Space;
  return TextJoin::None;
}

bool TextPosition::overprints_last_start(float font_size) {
  const Matrix here = placed();
  const std::optional<End> last = start_;
  start_ = End{.matrix = here, .font_size = font_size};
  if (!last || last->font_size != font_size) return false;
  const auto offset = em_offset(last->matrix, font_size, here[4], here[5]);
  return offset && std::fabs(offset->along) < kOverprintEms && std::fabs(offset->across) < kOverprintEms;
}

}  // namespace tarvo::extract
