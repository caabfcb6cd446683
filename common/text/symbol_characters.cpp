// The symbol fonts' private-use bullets, arrows and checks, each with the
// character it draws.

#include "common/text/symbol_characters.hpp"

#include "common/text/unicode.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace tarvo::common {
namespace {

// Sorted by code point. Symbol and Wingdings share the U+F0xx range; where
// both put a glyph at one byte, the one lists use is kept (Wingdings' small
// square over Symbol's club at 0xA7).
constexpr std::array<std::pair<char32_t, char32_t>, 30> kDrawn = {{
    // OpenSymbol, LibreOffice's bullet font
    {0xE001, U'◆'}, {0xE002, U'◆'}, {0xE003, U'◆'}, {0xE004, U'◆'}, {0xE006, U'➔'}, {0xE007, U'✓'},
    {0xE008, U'●'}, {0xE00A, U'■'}, {0xE00B, U'❒'}, {0xE00C, U'◆'}, {0xE00D, U'❖'}, {0xE00E, U'◆'},
    {0xE01E, U'•'}, {0xE025, U'⇨'}, {0xE02B, U'➡'},
    // Wingdings and Symbol, as Word's lists use them
    {0xF06C, U'●'}, {0xF06E, U'■'}, {0xF071, U'❑'}, {0xF075, U'◆'}, {0xF076, U'❖'}, {0xF0A7, U'▪'},
    {0xF0A8, U'♦'}, {0xF0AE, U'→'}, {0xF0B7, U'•'}, {0xF0D8, U'➢'}, {0xF0DE, U'⇒'}, {0xF0FB, U'✗'},
    {0xF0FC, U'✓'}, {0xF0FD, U'☒'}, {0xF0FE, U'☑'},
}};

static_assert(std::is_sorted(kDrawn.begin(), kDrawn.end()));

}  // namespace

char32_t drawn_symbol(char32_t c) {
  const auto found = std::lower_bound(kDrawn.begin(), kDrawn.end(), c,
                                      [](const auto& entry, char32_t key) { return entry.first < key; });
  return found != kDrawn.end() && found->first == c ? found->second : c;
}

std::string with_drawn_symbols(std::string_view text) {
  // Every code point of the table is U+E001..U+F0FE, three bytes led by
  // 0xEE or 0xEF.
  if (text.find('\xEE') == std::string_view::npos && text.find('\xEF') == std::string_view::npos) {
    return std::string(text);
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const auto lead = static_cast<unsigned char>(text[at]);
    if ((lead == 0xEE || lead == 0xEF) && at + 3 <= text.size()) {
      std::size_t next = at;
      const char32_t c = next_scalar(text, next);
      if (next == at + 3) {
        if (const char32_t drawn = drawn_symbol(c); drawn != c) {
          append_utf8(out, drawn);
          at = next;
          continue;
        }
      }
    }
    out.push_back(text[start]);
    at = start + 1;
  }
  return out;
}

}  // namespace tarvo::common
