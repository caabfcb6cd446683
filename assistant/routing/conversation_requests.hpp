#pragma once

// What a message asks of the conversation itself rather than of a file or
// an application: a search through the user's past exchanges with the
// assistant, a message to send or answer through a named messaging
// application, and something to remember or recall. Each reads lower-cased
// text (a clause, or the whole message) and decides by keyword tables in
// English and Chinese.

#include <string_view>

namespace tarvo::assistant {

// The clause looks through the past exchanges with the assistant ("search
// my messages for X", "在我们以前的对话里搜索 X") and names no application
// ("our chats in Slack" is an application again).
bool past_exchange_lookup(std::string_view clause);

// The clause sends, answers or checks messages or mail through a messaging
// application it names ("send a Slack message", "reply to Bob in
// Thunderbird", "在微信里给张三发消息"): something to operate, not to write.
bool messaging_through_named_app(std::string_view clause);

// The clause opens a messaging application by name ("open Thunderbird").
bool names_messaging_app(std::string_view clause);

// The message asks the assistant to remember something or to recall what
// it was told ("please remember my preference", "你还记得…").
bool asks_to_remember_or_recall(std::string_view lowered);

}  // namespace tarvo::assistant
