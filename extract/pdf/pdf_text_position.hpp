#pragma once

// Where a PDF page's text stands: the text and line matrices as the
// text-positioning operators move them, and the point where the last string
// shown ended. From the two the page text learns whether the next string
// starts a new line (a vertical move of more than half the font size, so
// raised and lowered letters stay in their word) or a new word (a gap of
// more than 0.15 of the font size that no glyph fills, or a move back along
// the line of more than the font size, as to a line number in the margin).

#include <array>
#include <optional>

namespace tarvo::extract {

enum class TextJoin { None, Space, LineBreak };

// What a move of the text position does to the page text once something is
// shown there.
inline constexpr float kLineBreakEms = 0.5F;
inline constexpr float kWordGapEms = 0.15F;
// A smaller step back overprints or places an accent within the word.
inline constexpr float kBackwardWordEms = 1.0F;

class TextPosition {
 public:
  // [a b c d e f], as the PDF writes a matrix.
  using Matrix = std::array<float, 6>;

  // BT: both matrices become the identity.
  void begin_text();
  // Td, TD: the line matrix moved by (tx, ty) in its own space.
  void move_line(float tx, float ty);
  // Tm.
  void set_matrix(const Matrix& matrix);
  // After a string or a kerning number: the text matrix moved along the
  // line by `tx` text space units.
  void advance(float tx);

  // The point the last shown string ended, with the matrix and font size it
  // was shown with; nothing when its glyph widths were not known.
  void mark_end(float font_size);
  void forget_end() { end_.reset(); }
  bool has_end() const { return end_.has_value(); }

  // How the text at the present position joins the text that ended at the
  // marked point; None without one.
  TextJoin join() const;

 private:
  struct End {
    Matrix matrix;
    float font_size;
  };

  Matrix text_{1, 0, 0, 1, 0, 0};
  Matrix line_{1, 0, 0, 1, 0, 0};
  std::optional<End> end_;
};

}  // namespace tarvo::extract
