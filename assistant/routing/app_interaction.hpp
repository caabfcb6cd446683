#pragma once

// Whether a chat message explicitly asks to operate something on screen (a
// browser, a named application, the file manager, computer use itself)
// rather than asking about it or asking for information that other tools
// could fetch.

#include <string_view>

namespace tarvo::assistant {

struct BrowserProviderChoice;
struct MessageReading;

bool detect_explicit_app_interaction(std::string_view text);
// The same, on the message read once for its route, with `browser` the
// provider choice of its masked text.
bool detect_explicit_app_interaction(const MessageReading& message, const BrowserProviderChoice& browser);

}  // namespace tarvo::assistant
