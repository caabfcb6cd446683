#pragma once

// Where a PDF page's text stands: the text and line matrices as the
// text-positioning operators move them, placed on the page by the current
// transformation matrix ("cm", saved and restored with "q" and "Q"), and the
// points where the last string shown began and ended. From them the page
// text learns whether the next string starts a new line (a vertical move of
// more than half the font size, so raised and lowered letters stay in their
// word), a new word (a gap of more than 0.15 of the font size that no glyph
// fills, or a move back along the line of more than the font size, as to a
// line number in the margin), or draws the last string again over itself
// (typewriter-style bold), which reads once.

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
// A string that starts this close to where the last one started, in both
// directions, is drawn over it.
inline constexpr float kOverprintEms = 0.15F;

class TextPosition {
 public:
  // [a b c d e f], as the PDF writes a matrix.
  using Matrix = std::array<float, 6>;

  // BT: both matrices become the identity.
  void begin_text();
  // cm: the matrix placed before the current transformation.
  void concat(const Matrix& matrix);
  // The current transformation, which q saves and Q restores.
  const Matrix& transformation() const { return ctm_; }
  void set_transformation(const Matrix& matrix) { ctm_ = matrix; }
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
  // After a string whose widths were not known: nothing is marked.
  void forget_end() {
    end_.reset();
    start_.reset();
  }
  bool has_end() const { return end_.has_value(); }

  // Where the text matrix stands along its own line on the page, and one
  // em of `font_size` there, both in the page's units: what orders the
  // strings of a line as they stand from left to right.
  float along_page() const;
  float em_on_page(float font_size) const;

  // How a string at the present position that moves it `advance` text
  // space units joins the text that ended at the marked point; None without
  // one. The string's nearer edge counts, so a mirrored glyph, which a
  // negative matrix draws backwards from its start, fills the gap it spans.
  TextJoin join(float advance) const;

  // Whether a string starting here with `font_size` lies over the string
  // that started at the point last marked; marks this point in its place.
  bool overprints_last_start(float font_size);

  // [a b c d e f] as PDF multiplies them: `left` then `right`.
  static Matrix multiply(const Matrix& left, const Matrix& right);

 private:
  struct End {
    Matrix matrix;
    float font_size;
  };

  // The text matrix placed on the page.
  Matrix placed() const { return multiply(text_, ctm_); }

  Matrix text_{1, 0, 0, 1, 0, 0};
  Matrix line_{1, 0, 0, 1, 0, 0};
  Matrix ctm_{1, 0, 0, 1, 0, 0};
  std::optional<End> end_;
  std::optional<End> start_;
};

}  // namespace tarvo::extract
