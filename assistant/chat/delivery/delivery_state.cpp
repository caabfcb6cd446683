/*
 * Starts a turn's record by searching the user's text for fixed phrases about pictures. The
 * request flag set here later lets delivery tracking count a deck without pictures as lacking
 * them.
 */
#include "assistant/chat/delivery/delivery_state.hpp"

#include <algorithm>
#include <array>

#include "common/text/ascii.hpp"

namespace tarvo::assistant {
namespace {

// Matched as substrings of the request text lowered by ASCII rules. A
// decline wins over a request ("不需要配图" contains "需要配图").
constexpr std::array<std::string_view, 13> kDeclinePhrases = {
    "不要配图",  "无需配图",  "不需要配图", "不用配图", "去掉配图",     "纯文字",     "without images",
    "no images", "text-only", "仅原生图解", "仅图表",   "diagram-only", "charts only"};
// Phrases in both lists must be lower case: the text is lowered before the search, the phrases are
// not. ASCII lowering leaves the Chinese bytes alone, so those match as written.
constexpr std::array<std::string_view, 12> kRequestPhrases = {
    "有配图",   "加配图",      "需要配图",    "配上图片",       "有图片",         "包含图片",
    "产品图片", "with images", "with photos", "include images", "include photos", "illustrated"};

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& phrases) {
  return std::any_of(phrases.begin(), phrases.end(),
                     [&](std::string_view phrase) { return text.find(phrase) != std::string_view::npos; });
}

}  // namespace

TurnToolState new_turn_tool_state(std::string_view request_text) {
  const std::string lowered = common::ascii_lower(request_text);
  TurnToolState state;
  state.images_declined = contains_any(lowered, kDeclinePhrases);
  // Both flags stay false for an empty text or one with no listed phrase.
  state.images_requested = !state.images_declined && contains_any(lowered, kRequestPhrases);
  return state;
}

}  // namespace tarvo::assistant
