#pragma once

// Whether a chat message is about driving a web browser: which browser the
// user asked for and whether a browser was refused, whether it plainly opens
// a browser, and whether it continues in the browser or hands control back.
// Clause- and negation-aware, in English and Chinese.

#include <optional>
#include <string_view>

namespace tarvo::assistant {

// The browser surface a turn must use; kAuto is a browser asked for without
// naming Chrome or Edge.
enum class BrowserProvider { kChrome, kEdge, kAuto };

// "chrome", "edge" or "auto".
std::string_view browser_provider_name(BrowserProvider provider);

struct BrowserProviderChoice {
  std::optional<BrowserProvider> provider;
  // A browser was mentioned only as refused and none was chosen.
  bool negated = false;

  bool operator==(const BrowserProviderChoice&) const = default;
};

// The browser a message, already masked (mask_quoted_text), names.
BrowserProviderChoice browser_provider_of_masked(std::string_view masked);

// The message, already masked (mask_quoted_text), plainly opens a browser now.
bool detect_browser_start(std::string_view masked);

// The message, already masked, continues in the browser or hands control
// back to it; `browser` is its provider choice (browser_provider_of_masked).
bool continues_in_browser(std::string_view masked, const BrowserProviderChoice& browser);

}  // namespace tarvo::assistant
