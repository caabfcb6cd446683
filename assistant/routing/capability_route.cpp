#include "assistant/routing/capability_route.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "assistant/routing/app_interaction.hpp"
#include "assistant/routing/conversation_requests.hpp"
#include "assistant/routing/message_text.hpp"
#include "common/json/json_member.hpp"
#include "common/json/json_reader.hpp"
#include "common/logging/logging.hpp"
#include "common/text/unicode.hpp"

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// Every table entry is a plain substring of lower-cased text; a leading or
// trailing space is part of the entry.
template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& entries) {
  return std::any_of(entries.begin(), entries.end(),
                     [text](std::string_view entry) { return text.find(entry) != std::string_view::npos; });
}

constexpr std::array<std::string_view, 36> kRestrictionPhrases = {
    "不要联网", "不联网", "无需联网", "禁止联网", "不用联网", "不要上网", "不要搜索网页", "不查网页", "不搜索网页",
    "不得访问网络", "仅用本地", "只用本地", "仅使用本地", "只使用本地", "仅依据附件", "仅根据附件", "只用附件",
    "仅使用附件", "只使用附件", "只用我上传", "仅用我上传", "仅使用提供的", "只使用提供的", "只用提供的",
    "offline only", "do not browse", "don't browse", "no web search", "without web search", "no external sources",
    "use only attached", "use only the attached", "using only the attached", "use only local", "using only local",
    "use only my files"};

constexpr std::array<std::string_view, 18> kPublicInformationWords = {
    "官网", "公开", "新闻", "介绍", "教程", "功能", "怎么", "如何", "文档", "开发者", " api", "api ", "what is",
    "how to", "documentation", "developer api", "public web", "official website"};
constexpr std::array<std::string_view, 19> kLookupVerbs = {
    "查看", "查找", "读取", "打开", "搜索", "检索", "总结", "汇总", "整理", "筛选", "read ", "inspect", "look at",
    "find ", "search ", "summarize", "review ", "open ", "show me"};
constexpr std::array<std::string_view, 20> kApplicationSurfaceWords = {
    "消息", "聊天", "会话", "群聊", "私信", "邮件", "收件箱", "日历", "日程", "通知", "工作台", "仪表盘", "message",
    "chat", "conversation", "email", "inbox", "calendar", "notification", "dashboard"};
constexpr std::array<std::string_view, 15> kOwnershipWords = {
    "我的", "我在", "帮我", "本人", "账号里", "账户里", "客户端里", "应用里", "my ", "mine", "our ", "signed-in",
    "signed in", "account", "private"};
constexpr std::array<std::string_view, 14> kTimeWords = {
    "今天", "昨天", "昨日", "前天", "本周", "上周", "本月", "上月", "today", "yesterday", "last week", "this week",
    "last month", "this month"};

constexpr std::array<std::string_view, 10> kWebSearchWords = {
    "联网", "网上搜索", "网页搜索", "公开网页", "实时搜索", "web search", "search the web", "search online",
    "online sources", "public web"};
constexpr std::array<std::string_view, 20> kFreshnessWords = {
    "最新", "新出", "最近", "近期", "实时", "当前", "今天", "今日", "本周", "本月", "今年", "latest", "recent",
    "current", "today", "this week", "this month", "this year", "real-time", "realtime"};
constexpr std::array<std::string_view, 32> kNewsTopicWords = {
    "动态", "新闻", "公司", "企业", "行业", "市场", "产品", "资料", "发布", "政策", "法规", "经济", "天气", "赛事",
    "比赛", "选举", "版本", "updates", "news", "company", "companies", "industry", "market", "product", "release",
    "policy", "regulation", "economy", "weather", "sports", "election", "version"};
constexpr std::array<std::string_view, 15> kMarketWords = {
    "股市", "股票", "股价", "市值", "行情", "财报", "汇率", "利率", "stock market", "stock price", "share price",
    "market cap", "earnings", "exchange rate", "interest rate"};

constexpr std::array<std::string_view, 31> kArtifactTools = {
    "semantic_search", "search_document_graph", "document_outline", "search_document_units", "read_document_units",
    "query_files", "read_file", "view_image", "generate_image", "verify_document", "create_presentation",
    "edit_presentation", "inspect_pdf_images", "discover_image_sources", "download_image", "create_spreadsheet",
    "edit_office_text", "inspect_office", "inspect_presentation", "edit_presentation_objects", "list_dir",
    "find_files_on_disk", "update_plan", "apply_patch", "convert_file", "shell", "write_stdin", "consult_skill",
    "check_python_deps", "prepare_python_env", "get_workspace_summary"};
constexpr std::array<std::string_view, 3> kComputerUseTools = {"cua_repl", "update_plan", "consult_skill"};
// Offered on every route to a message that asks to remember or recall, or
// to look through the past exchanges.
constexpr std::array<std::string_view, 3> kMemoryTools = {"remember", "recall_memory", "search_past_messages"};
constexpr std::array<std::string_view, 2> kBrowserTools = {"browser", "update_plan"};

constexpr std::string_view kBrowserTool = "browser";
constexpr std::string_view kCuaReplTool = "cua_repl";
constexpr std::string_view kRenderUiTool = "render_ui";
constexpr std::string_view kWebSearchTool = "web_search";
constexpr std::array<std::string_view, 2> kImageFetchTools = {"discover_image_sources", "download_image"};

template <std::size_t N>
bool listed(std::string_view name, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A clause asks to look something up in the user's own application state:
// a lookup verb and an application surface, with an owner, a day or a
// written date; a clause about public information or about the past
// exchanges with the assistant never does.
bool private_state_clause(std::string_view clause) {
  if (contains_any(clause, kPublicInformationWords) || past_exchange_lookup(clause)) return false;
  if (!contains_any(clause, kLookupVerbs) || !contains_any(clause, kApplicationSurfaceWords)) return false;
  if (contains_any(clause, kOwnershipWords) || contains_any(clause, kTimeWords)) return true;
  const bool written_date = clause.find("月") != std::string_view::npos &&
                            (clause.find("日") != std::string_view::npos || clause.find("号") != std::string_view::npos);
  return written_date;
}

// On the clause text of the lower-cased message, itself trimmed and
// lower-cased.
bool public_web_research(std::string_view text) {
  if (text.empty()) return false;
  if (contains_any(text, kWebSearchWords) || contains_any(text, kMarketWords)) return true;
  return contains_any(text, kFreshnessWords) && contains_any(text, kNewsTopicWords);
}

// The answer before the newest message used the browser: its tool-call
// record is a JSON array with an entry named "browser".
bool last_answer_used_browser(std::span<const memory::Message> history) {
  const auto last = std::find_if(history.rbegin(), history.rend(), [](const memory::Message& message) {
    return message.role == memory::MessageRole::kAssistant;
  });
  if (last == history.rend() || !last->tool_calls) return false;
  const json calls = common::parse_json_or_discarded(*last->tool_calls);
  if (!calls.is_array()) return false;
  return std::any_of(calls.begin(), calls.end(), [](const json& call) {
    const std::string* name = common::json_string_member(call, "name");
    return name != nullptr && *name == kBrowserTool;
  });
}

}  // namespace

bool ChatCapabilityRoute::computer_use_selected(bool computer_use_available) const {
  return !browser_provider && computer_use_available && (explicit_app_interaction || private_app_state);
}

bool ChatCapabilityRoute::web_search_eligible() const {
  if (private_app_state || external_sources_forbidden) return false;
  if (browser_provider) return artifact_authoring;
  return !explicit_app_interaction && (!local_artifact || artifact_authoring || public_web_research);
}

namespace {

ChatCapabilityRoute route_of_message(const MessageReading& message, const BrowserProviderChoice& browser) {
  ChatCapabilityRoute route;
  route.explicit_app_interaction = detect_explicit_app_interaction(message, browser);
  if (route.explicit_app_interaction) route.browser_provider = browser.provider;

  const bool restricted = supplied_context_restricted(message.masked);
  route.external_sources_forbidden = restricted || contains_any(message.masked, kRestrictionPhrases);
  route.artifact_authoring = artifact_authoring_of_lowered(message.trimmed_lower);

  // The lower-cased message and its clause words are read only for local
  // files and public research.
  const bool local_artifact_possible = !route.browser_provider && !route.explicit_app_interaction;
  std::string lowered;
  std::string clause_words;
  if (local_artifact_possible || !route.external_sources_forbidden) {
    lowered = common::to_lower_full(message.text);
    clause_words = common::to_lower_full(common::trim_white_space_view(routing_clause_text(lowered)));
  }
  if (local_artifact_possible) route.local_artifact = local_artifact_of_lowered(clause_words);

  const bool local_folder_lookup =
      route.local_artifact && !route.artifact_authoring && mentions_local_folder(lowered);
  if (!restricted && !local_folder_lookup) {
    route.private_app_state = std::any_of(message.clauses.begin(), message.clauses.end(), private_state_clause);
  }
  route.public_web_research = !route.external_sources_forbidden && public_web_research(clause_words);
  route.browser_negated = browser.negated;
  route.memory_request = asks_to_remember_or_recall(message.masked) ||
                         std::any_of(message.clauses.begin(), message.clauses.end(), past_exchange_lookup);
  return route;
}

}  // namespace

ChatCapabilityRoute message_capability_route(std::string_view text) {
  const MessageReading message(text);
  return route_of_message(message, browser_provider_of_masked(message.masked));
}

ChatCapabilityRoute route_chat_capability(std::string_view text, std::span<const memory::Message> history) {
  const MessageReading message(text);
  const BrowserProviderChoice browser = browser_provider_of_masked(message.masked);
  ChatCapabilityRoute route = route_of_message(message, browser);
  if (route.browser_negated || route.browser_provider) return route;
  if (history.empty() || !continues_in_browser(message.masked, browser)) return route;
  if (!last_answer_used_browser(history)) return route;
  route.explicit_app_interaction = true;
  route.local_artifact = false;
  route.browser_provider = BrowserProvider::kAuto;
  return route;
}

void trace_route_selected(const ChatCapabilityRoute& route, bool computer_use_available) {
  const auto log = common::logger("tarvo::assistant::chat");
  if (!log->should_log(spdlog::level::info)) return;
  const std::string provider =
      route.browser_provider ? fmt::format(" browser_provider={}", browser_provider_name(*route.browser_provider)) : "";
  log->info(
      "chat capability route selected explicit_app_interaction={} private_app_state={} local_artifact={} "
      "artifact_authoring={} external_sources_forbidden={} public_web_research={} computer_use_available={}{} "
      "browser_selected={} computer_use_selected={} web_search_eligible={}",
      route.explicit_app_interaction, route.private_app_state, route.local_artifact, route.artifact_authoring,
      route.external_sources_forbidden, route.public_web_research, computer_use_available, provider,
      route.browser_selected(), route.computer_use_selected(computer_use_available), route.web_search_eligible());
}

std::optional<std::vector<std::string>> route_tool_selection(const std::vector<ToolDefinition>& tools,
                                                             const ChatCapabilityRoute& route, bool web_search_switch) {
  std::span<const std::string_view> table;
  bool browser_allowed = false;
  if (route.local_artifact || route.artifact_authoring) {
    table = kArtifactTools;
    browser_allowed = web_search_switch && route.artifact_authoring && !route.private_app_state &&
                      !route.external_sources_forbidden && !route.browser_negated &&
                      (!route.explicit_app_interaction || route.browser_selected());
  } else if (route.browser_provider) {
    table = kBrowserTools;
  } else if (route.explicit_app_interaction || route.private_app_state) {
    table = kComputerUseTools;
  } else if (route.external_sources_forbidden) {
    std::vector<std::string> names;
    for (const ToolDefinition& tool : tools) {
      if (tool.name != kBrowserTool && !listed(tool.name, kImageFetchTools)) names.push_back(tool.name);
    }
    return names;
  } else {
    return std::nullopt;
  }

  std::vector<std::string> names;
  for (const ToolDefinition& tool : tools) {
    const std::string_view name = tool.name;
    if (route.external_sources_forbidden && listed(name, kImageFetchTools)) continue;
    bool allowed = name == kRenderUiTool || std::find(table.begin(), table.end(), name) != table.end() ||
                   (route.memory_request && listed(name, kMemoryTools));
    if (!allowed && route.artifact_authoring) {
      if (name == kCuaReplTool) {
        allowed = !route.browser_provider && (route.explicit_app_interaction || route.private_app_state);
      } else if (name == kBrowserTool) {
        allowed = route.browser_selected() || browser_allowed;
      }
    }
    if (allowed) names.push_back(tool.name);
  }
  if (web_search_switch && route.web_search_eligible()) names.emplace_back(kWebSearchTool);
  return names;
}

void add_web_search_tool(std::vector<json>& tools, bool web_search_switch, const ChatCapabilityRoute& route) {
  if (web_search_switch && route.web_search_eligible()) tools.push_back({{"type", kWebSearchTool}});
}

void drop_browser_tool(std::vector<ToolDefinition>& tools, bool keep) {
  if (keep) return;
  std::erase_if(tools, [](const ToolDefinition& tool) { return tool.name == kBrowserTool; });
}

}  // namespace tarvo::assistant
