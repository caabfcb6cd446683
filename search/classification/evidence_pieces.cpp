// Cuts a text into the pieces of at most 420 characters that stand in for
// units in a document context, each ending where possible at white space or
// at the end of a sentence.

#include "search/classification/evidence_pieces.hpp"

#include "common/text/unicode.hpp"

namespace tarvo::search {
namespace {

constexpr std::size_t kPieceWindow = 420;

// A scalar that may end an evidence piece besides white space: the full
// stop, exclamation and question marks, in ASCII and in their CJK forms.
bool ends_sentence(char32_t c) {
  return c == U'.' || c == U'!' || c == U'?' || c == U'\u3002' || c == U'\uFF01' || c == U'\uFF1F';
}

bool all_white_space(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    if (!common::is_white_space(common::next_scalar(text, at))) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string_view> split_evidence_pieces(std::string_view text) {
  std::vector<std::string_view> pieces;
  // Byte offsets of the window's characters, and of the one after it.
  std::vector<std::size_t> starts;
  starts.reserve(kPieceWindow + 1);
  while (!text.empty()) {
    starts.clear();
    for (std::size_t at = 0; at < text.size() && starts.size() <= kPieceWindow;) {
      starts.push_back(at);
      common::next_scalar(text, at);
    }
    if (starts.size() <= kPieceWindow) {
      if (!all_white_space(text)) pieces.push_back(text);
      break;
    }
    const std::size_t window = starts[kPieceWindow];
    std::size_t cut = window;
    for (std::size_t i = kPieceWindow; i-- > 0 && starts[i] >= window / 2;) {
      std::size_t after = starts[i];
      const char32_t c = common::next_scalar(text, after);
      if (common::is_white_space(c) || ends_sentence(c)) {
        cut = after;
        break;
      }
    }
    pieces.push_back(text.substr(0, cut));
    text.remove_prefix(cut);
  }
  return pieces;
}

}  // namespace tarvo::search
