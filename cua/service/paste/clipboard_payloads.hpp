#pragma once

// The byte forms of the two pasteboard items that reach a clipboard: the
// "HTML Format" payload (a header of byte offsets, the document with its
// fragment marked, one NUL), which programs that take HTML with fragment
// offsets read, and the plain text as the UTF-8 that X11's text targets
// carry. Both check their input first: a paste whose items cannot be
// encoded ends before the clipboard is touched.

#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tarvo::cua::service {

inline constexpr std::string_view kHtmlClipboardFormat = "HTML Format";
inline constexpr std::string_view kPasteTextNul = "Paste text cannot contain NUL";
inline constexpr std::string_view kNoFragmentBody = "HTML paste content has no body to hold the pasted fragment";

// "invalid utf-8 sequence of {} bytes from index {}" or "incomplete utf-8
// byte sequence from index {}" for text that is not UTF-8; nothing for text
// that is.
std::optional<std::string> utf8_error_text(std::string_view text);

tl::expected<std::string, std::string> html_clipboard_payload(std::string_view document);

tl::expected<std::string, std::string> text_clipboard_payload(std::string_view text);

}  // namespace tarvo::cua::service
