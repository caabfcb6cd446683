// The text position of a PDF page and how a move of it parts the text.

#include "extract/pdf/pdf_text_position.hpp"

#include <cmath>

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

void TextPosition::mark_end(float font_size) { end_ = End{.matrix = text_, .font_size = font_size}; }

TextJoin TextPosition::join() const {
  if (!end_) return TextJoin::None;
  const Matrix& m = end_->matrix;
  const float determinant = m[0] * m[3] - m[1] * m[2];
  const float dx = text_[4] - m[4];
  const float dy = text_[5] - m[5];
  if (!std::isfinite(determinant) || std::fabs(determinant) < 1e-9F || !(end_->font_size > 0)) {
    return dx == 0 && dy == 0 ? TextJoin::None : TextJoin::LineBreak;
  }
  // The move in the text space of the string that ended there, in ems.
  const float along = (m[3] * dx - m[2] * dy) / determinant / end_->font_size;
  const float across = (m[0] * dy - m[1] * dx) / determinant / end_->font_size;
  if (!std::isfinite(along) || !std::isfinite(across)) return TextJoin::LineBreak;
  if (std::fabs(across) > kLineBreakEms) return TextJoin::LineBreak;
  if (along > kWordGapEms || along < -kBackwardWordEms) return TextJoin::Space;
  return TextJoin::None;
}

}  // namespace tarvo::extract
