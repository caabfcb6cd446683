/*
 * Decides which bytes get percent-encoded, with one set built on another: the path set holds the
 * query set, which holds the control set, so a byte added to a smaller set is escaped in the
 * larger ones too.
 */
#include "common/url/url_encoding.hpp"

namespace tarvo::common::url_detail {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = to_lower(c);
  return out;
}

bool in_c0_control_set(uint8_t c) { return c < 0x20 || c > 0x7e; }
bool in_fragment_set(uint8_t c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(uint8_t c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_special_query_set(uint8_t c) { return in_query_set(c) || c == '\''; }
bool in_path_set(uint8_t c) {
  return in_query_set(c) || c == '?' || c == '`' || c == '{' || c == '}';
}
bool in_userinfo_set(uint8_t c) {
  // The range covers '[', '\', ']' and '^'.
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
         (c >= '[' && c <= '^') || c == '|';
}

}  // namespace tarvo::common::url_detail
