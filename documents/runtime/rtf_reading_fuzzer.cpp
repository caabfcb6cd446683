// Feeds arbitrary bytes to the RTF reader of the gate: a text is refused
// when its groups nest past the bound, it is large enough to pass the
// bound of its fonts or field instructions, or its fields cannot be made
// inert (never for a bound it does not pass), its gated copy is as long as
// it and closed under the gate (gating it again takes nothing out, so no
// inert instruction reads as a loading one), and the shown text is always
// well-formed UTF-8.

#include "common/text/unicode.hpp"
#include "documents/runtime/rtf_reading.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarvo::documents;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (!tarvo::common::is_valid_utf8(rtf_shown_text(text))) std::abort();
  auto gated = gate_rtf(text);
  if (!gated) {
    if (gated.error() == kRtfFieldsNotInert) return 0;
    // only a text past a bound's size can pass it: more opening braces than
    // the nesting bound, more font words than the font bound, more bytes
    // than the instructions' bound
    const bool deep = static_cast<std::size_t>(std::count(text.begin(), text.end(), '{')) > kMaxRtfNesting;
    const bool large = text.size() > (std::size_t{1} << 20);
    if (!deep && !large) std::abort();
    return 0;
  }
  if (gated->text.size() != text.size()) std::abort();
  auto again = gate_rtf(gated->text);
  if (!again || !again->left_out.empty() || again->text != gated->text) std::abort();
  return 0;
}
