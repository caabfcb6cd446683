/*
 * Decides by substring search in fixed English and Chinese tables whether a clause concerns past
 * talk with the assistant, a messaging application, or something to remember. The predicates draw
 * on the same tables and one search helper, keep no state and can be called in any order. Their
 * input must already be lower-cased, because the tables hold lower-case words and the search is
 * case-sensitive.
 */
#include "assistant/routing/conversation_requests.hpp"

#include "assistant/routing/message_text.hpp"

#include <array>

namespace tarvo::assistant {
namespace {

// The user's and the assistant's own past exchanges, which the message
// search reads.
constexpr std::array<std::string_view, 40> kPastExchangePhrases = {
    "our past messages", "our previous messages", "our earlier messages", "our old messages", "our messages",
    "our past conversations", "our previous conversations", "our conversations", "our conversation", "our chats",
    "our chat history", "past messages", "previous messages", "earlier messages", "past conversations",
    "previous conversations", "earlier conversations", "conversation history", "my messages", "my past chats",
    "my chat history", "my conversations with you", "what i told you", "what we discussed",
    "我们的对话", "我们之前的对话", "我们以前的对话", "我们的聊天", "我们之前的聊天", "我们以前的聊天", "之前的对话",
    "以前的对话", "历史对话", "过去的对话", "之前的消息", "以前的消息", "历史消息", "我们聊过", "我跟你说过",
    "我们讨论过"};

// Applications that hold messages, mail or calendars of their own, and the
// words that name an application in general.
constexpr std::array<std::string_view, 20> kMessagingApps = {
    "slack", "teams", "outlook", "thunderbird", "wechat", "whatsapp", "telegram", "discord", "signal", "skype",
    "evolution", "微信", "企业微信", "钉钉", "飞书", "qq", "邮箱客户端", "mail app", "mail client", "email client"};
// The leading space in " app" keeps it from matching inside "happened", while "mail" has none and
// so also matches inside "email".
constexpr std::array<std::string_view, 14> kApplicationWords = {
    "email", "inbox", "mail", "calendar", " app", "client", "browser", "邮件", "邮箱", "日历", "应用", "客户端",
    "软件", "浏览器"};

// Sending, answering or checking messages; "send me" asks the assistant.
constexpr std::array<std::string_view, 18> kMessagingActions = {
    "reply", "respond to", "message to", " a message", " message ", "dm ", "check my mail",
    "check my email", "check my inbox", "check my messages", "发消息", "发信息", "发送", "回复", "回消息", "留言",
    "私信", "发个消息"};
// Kept apart from kMessagingActions because the words that follow decide: "send bob the file on
// slack" is a messaging action, "send me the slack export" is not.
constexpr std::string_view kSend = "send ";
constexpr std::string_view kSendMe = "send me";

constexpr std::array<std::string_view, 22> kRememberOrRecall = {
    "remember", "recall", "don't forget", "do not forget", "keep in mind", "make a note that", "note that i",
    "what did i tell you", "what i told you", "记住", "记得", "记一下", "记下", "别忘", "不要忘", "回忆", "还记得",
    "我说过", "我告诉过你", "我跟你说过", "我的偏好", "my preference"};

}  // namespace

// A phrase hit alone is not enough, since an application name or word vetoes it: "find previous
// messages in my inbox" is false because of "inbox".
bool past_exchange_lookup(std::string_view clause) {
  return contains_any(clause, kPastExchangePhrases) && !contains_any(clause, kMessagingApps) &&
         !contains_any(clause, kApplicationWords);
}

bool messaging_through_named_app(std::string_view clause) {
  if (!contains_any(clause, kMessagingApps)) return false;
  if (contains_any(clause, kMessagingActions)) return true;
  // Reached only when no entry of kMessagingActions matched; a result of 0 from the second search
  // means the text from "send " onward begins with "send me".
  const auto send = clause.find(kSend);
  return send != std::string_view::npos && clause.substr(send).find(kSendMe) != 0;
}

bool names_messaging_app(std::string_view clause) { return contains_any(clause, kMessagingApps); }

bool asks_to_remember_or_recall(std::string_view lowered) { return contains_any(lowered, kRememberOrRecall); }

}  // namespace tarvo::assistant
