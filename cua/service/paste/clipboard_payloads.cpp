#include "cua/service/paste/clipboard_payloads.hpp"

#include "cua/service/paste/html_document.hpp"
#include "common/text/unicode.hpp"

#include <fmt/format.h>


namespace tarvo::cua::service {
namespace {

constexpr std::string_view kStartMarker = "StartFragment";
constexpr std::string_view kEndMarker = "EndFragment";
constexpr std::string_view kStartComment = "<!--StartFragment-->";
constexpr std::string_view kEndComment = "<!--EndFragment-->";

std::string html_header(std::size_t start_html, std::size_t end_html, std::size_t start_fragment,
                        std::size_t end_fragment) {
  return fmt::format("Version:1.0\r\nStartHTML:{:010}\r\nEndHTML:{:010}\r\nStartFragment:{:010}\r\nEndFragment:{:010}\r\n",
                     start_html, end_html, start_fragment, end_fragment);
}

bool continuation(unsigned char c, unsigned char low = 0x80, unsigned char high = 0xBF) {
  return c >= low && c <= high;
}

}  // namespace

std::optional<std::string> utf8_error_text(std::string_view text) {
  std::size_t index = 0;
  while (index < text.size()) {
    const std::size_t length = common::utf8_sequence_length(text.substr(index));
    if (length > 0) {
      index += length;
      continue;
    }
    const auto lead = static_cast<unsigned char>(text[index]);
    std::size_t expected = 0;
    if (lead >= 0xC2 && lead <= 0xDF) expected = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) expected = 3;
    else if (lead >= 0xF0 && lead <= 0xF4) expected = 4;
    if (expected == 0) return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", index);
    // The longest start of a well-formed sequence, as the standard
    // validation counts it.
    std::size_t good = 1;
    while (good < expected && index + good < text.size()) {
      const auto c = static_cast<unsigned char>(text[index + good]);
      bool ok = continuation(c);
      if (good == 1) {
        if (lead == 0xE0) ok = continuation(c, 0xA0);
        else if (lead == 0xED) ok = continuation(c, 0x80, 0x9F);
        else if (lead == 0xF0) ok = continuation(c, 0x90);
        else if (lead == 0xF4) ok = continuation(c, 0x80, 0x8F);
      }
      if (!ok) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", good, index);
      ++good;
    }
    return fmt::format("incomplete utf-8 byte sequence from index {}", index);
  }
  return std::nullopt;
}

tl::expected<std::string, std::string> html_clipboard_payload(std::string_view document) {
  if (auto invalid = utf8_error_text(document)) return tl::unexpected(std::move(*invalid));
  auto read = HtmlDocument::parse(document);
  if (!read) return tl::unexpected(read.error());
  HtmlDocument& parsed = *read;
  for (HtmlNode* node : descendants(parsed.root())) {
    if (node->kind == HtmlNode::Kind::kComment && (node->text == kStartMarker || node->text == kEndMarker)) {
      detach(*node);
    }
  }
  HtmlNode* body = parsed.first_element("body");
  if (body == nullptr) return tl::unexpected(std::string(kNoFragmentBody));
  prepend_child(*body, make_comment_node(std::string(kStartMarker)));
  append_child(*body, make_comment_node(std::string(kEndMarker)));
  const std::string html = parsed.serialize();
  const std::size_t header_length = html_header(0, 0, 0, 0).size();
  const std::size_t start = html.find(kStartComment);
  const std::size_t end = html.find(kEndComment);
  std::string payload = html_header(header_length, header_length + html.size(), header_length + start + kStartComment.size(),
                                    header_length + end);
  payload += html;
  payload += '\0';
  return payload;
}

tl::expected<std::string, std::string> text_clipboard_payload(std::string_view text) {
  if (auto invalid = utf8_error_text(text)) return tl::unexpected(std::move(*invalid));
  if (text.find('\0') != std::string_view::npos) return tl::unexpected(std::string(kPasteTextNul));
  return std::string(text);
}

}  // namespace tarvo::cua::service
