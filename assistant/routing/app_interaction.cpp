#include "assistant/routing/app_interaction.hpp"

#include "assistant/routing/browser_surface.hpp"
#include "assistant/routing/conversation_requests.hpp"
#include "assistant/routing/message_text.hpp"
#include "common/text/unicode.hpp"
#include "documents/text/routing_pattern.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace tarvo::assistant {

namespace {

constexpr std::string_view kInteractionExplanationPrefix =
    R"re(^(?:please\s+)?(?:explain|describe|discuss|translate|quote|how\b|what\b)|^(?:请)?(?:解释|介绍|说明|翻译|引用|如何|怎么|他说|她说))re";
constexpr std::string_view kBrowserFileObject =
    R"re((?:chrome|edge|browser|浏览器)\s*(?:settings file|configuration file|配置文件|设置文件))re";
constexpr std::string_view kNamedAppLaunch =
    R"re(^(?:(?:请|帮我|仅|只)\s*)*(?:打开|启动)\s*(?P<zh>[^\s，,。；;]+)|^(?:please\s+)?(?:open|launch)\s+(?:the\s+)?(?P<en>[^\s,;]+))re";
constexpr std::string_view kRequestedUiOutcome =
    R"re((?:读取|查看|报告).{0,12}(?:屏幕|窗口|界面|结果)|点击|输入|填写|拖动|\b(?:click|type|fill|drag)\b|\bread\b.{0,24}\b(?:screen|window|display|result)\b)re";
constexpr std::string_view kComputerUseDirective =
    R"re((?:^|[\s，,])(?:请\s*)?(?:使用|用|通过|调用)\s*(?:computer\s+use|cua)(?-u:\b)|\b(?:use|using|via)\s+(?:computer\s+use|cua)(?-u:\b))re";
constexpr std::string_view kChromeInteraction =
    R"re((?:^|[，。；\s])(?:请|帮我)?(?:使用|用|通过|在)\s*(?:(?:google\s*)?chrome|(?:microsoft\s*)?edge)(?:浏览器)?(?:里|中|上)?\s*(?:帮我)?\s*(?:查找|查询|寻找|找|搜索|查看|浏览|打开|访问))re";
constexpr std::string_view kNativeLaunchDirective =
    R"re((?:^|[\s，,：:])(?:(?:请|仅|只|帮我|麻烦你?|现在|实际|先)\s*)*(?:打开|启动|使用|用|通过)\s*(?:(?:windows|macos)(?:\s+|[\p{Han}])|本机|本地|桌面|应用|软件|程序)|\b(?:open|launch|start|use|using)\s+(?:(?:only|just|the)\s+)*(?:native|local|desktop|windows|macos)\s+)re";
constexpr std::string_view kNativeTargetCategory =
    R"re(^(?:file|document|folder|report|spreadsheet|attachment)\b|^(?:上|里|中|内)?(?:的)?(?:文件|文档|文件夹|资料|报告|表格|附件)|^https?://)re";
constexpr std::string_view kBoundWorkspaceFileTarget =
    R"re(^(?:[a-z0-9_-]+\s+){0,4}(?:workspaces?|working\s+directories)(?:'s)?\s+(?:(?:local|project|synthetic|fixture|test|approved|budget)\s+){0,4}(?:files?|documents?|ledgers?|reports?|spreadsheets?|logs?|data)\b|^(?:(?:[a-z0-9_-]+|的)\s*){0,4}(?:工作区|工作目录|资料目录)(?:里|中|内|下)?的)re";
constexpr std::string_view kNativeAppSurfaceSelection = R"re(\b(?:use|using)\s+(?:the\s+)?(?:native|local|desktop)\s+(?:app|application)\b)re";
constexpr std::string_view kFileManagerSurfaceDirective =
    R"re(^(?:(?:please|just|only)\s+)*(?:use|open|launch|operate|control)\s+(?:the\s+)?(?:file explorer|windows explorer|finder)(?:\s|$)|^(?:(?:please|just|only)\s+)*(?:open|show|view)\b[^.]{1,120}\s+(?:in|with|via)\s+(?:the\s+)?(?:file explorer|windows explorer|finder)$|^(?:(?:请|帮我|先|仅|只)\s*)*(?:用|使用|通过|打开|启动|操作|控制|在)\s*(?:windows\s*)?(?:文件资源管理器|资源管理器|访达|finder\b))re";
constexpr std::string_view kBoundUiCommand =
    R"re(^\s*(?:(?:请|帮我|实际|现在|先|仅|只)\s*)*(?:操作|控制)\s*(?:(?:这个|该|本机|本地|当前|桌面|指定|windows|macos)\s*)*(?:应用|客户端|软件|程序|窗口|界面|屏幕|电脑|桌面)|^\s*(?:(?:please|just|only|now)\s+)*(?:operate|control)\s+(?:(?:the|this|current|local|native|desktop|windows|macos)\s+)*(?:app|application|client|window|interface|screen|desktop|computer)\b)re";
constexpr std::string_view kApplicationSurface = R"re(\b(?:browser|app|application|client|window|desktop)\b)re";
constexpr std::string_view kUiSpecificInteraction =
    R"re(点击|填写|滚动|拖动|切换到|导航到|\b(?:click|type|fill|scroll|drag|switch to|navigate)\b)re";
constexpr std::string_view kChineseAppInteraction =
    R"re((?:^|[，。；\s])(?:请|帮我)?(?:使用|用|通过|在)\S{1,24}(?:里|中|上)?(?:查找|查询|查看|搜索|浏览|打开|点击|输入|填写|播放|设置|切换))re";
constexpr std::string_view kEnglishAppInteraction =
    R"re(\b(?:use|using|through|in)\s+\S+(?:\s+\S+){0,4}\s+(?:to\s+)?(?:view|search|browse|open|click|type|fill|play|configure|switch)\b)re";

constexpr std::array<std::string_view, 14> kHowToPhrases = {
    "怎么操作",  "如何操作", "操作方法",    "使用教程",    "使用说明", "how to use",       "how to open",
    "how to launch", "explain how", "如何打开", "怎么打开", "how do i", "instructions for", "tutorial"};

constexpr std::array<std::string_view, 21> kGenericLaunchTargets = {
    "文件", "文档",     "报告",   "目录",      "文件夹", "链接", "网页",    "网站",    "页面",   "图片",     "附件",
    "源码", "file",     "document", "report",  "folder", "directory", "link", "website", "webpage", "attachment"};

constexpr std::array<std::string_view, 10> kApplicationWords = {
    "浏览器", "应用", "客户端", "软件", "窗口", "桌面", " browser", "browser ", " app", "app "};

constexpr std::array<std::string_view, 31> kUiActionWords = {
    "点击",   "编辑",    "修改",     "输入",    "查找",   "查询",      "填写",    "提交",   "滚动",  "拖动",   "切换到",
    "导航到", "打开",    "登录",     "播放",    "暂停",   "click ",    "edit ",   "modify ", "type ", "fill ",  "submit ",
    "scroll ", "drag ",  "switch to", "navigate ", "open ", "log in", "sign in", "play ",  "pause "};

constexpr std::array<std::string_view, 10> kProgrammaticWords = {
    " api", "api ", "接口", "命令行", "脚本", " cli", "cli ", "terminal", "shell", "python"};

// Quote characters that may open a launch target: " ' ` “ ‘ 「 『.
constexpr std::array<std::string_view, 7> kLaunchTargetQuotes = {"\"", "'", "`", "\u201C", "\u2018", "\u300C", "\u300E"};
constexpr std::string_view kPathCharacters = "./\\:";

struct InteractionPatterns {
  documents::RoutingPattern explanation_prefix{kInteractionExplanationPrefix};
  documents::RoutingPattern browser_file_object{kBrowserFileObject};
  documents::RoutingPattern named_app_launch{kNamedAppLaunch};
  documents::RoutingPattern requested_ui_outcome{kRequestedUiOutcome};
  documents::RoutingPattern computer_use_directive{kComputerUseDirective};
  documents::RoutingPattern chrome_interaction{kChromeInteraction};
  documents::RoutingPattern native_launch_directive{kNativeLaunchDirective};
  documents::RoutingPattern native_target_category{kNativeTargetCategory};
  documents::RoutingPattern native_app_surface_selection{kNativeAppSurfaceSelection};
  documents::RoutingPattern file_manager_surface_directive{kFileManagerSurfaceDirective};
  documents::RoutingPattern bound_ui_command{kBoundUiCommand};
  documents::RoutingPattern application_surface{kApplicationSurface};
  documents::RoutingPattern ui_specific_interaction{kUiSpecificInteraction};
  documents::RoutingPattern chinese_app_interaction{kChineseAppInteraction};
  documents::RoutingPattern english_app_interaction{kEnglishAppInteraction};
};

const InteractionPatterns& interaction_patterns() {
  static const InteractionPatterns patterns;
  return patterns;
}

const documents::RoutingPattern& bound_workspace_file_target() {
  static const documents::RoutingPattern pattern(kBoundWorkspaceFileTarget);
  return pattern;
}

// "打开微信，点击…": a bare application name opened for an on-screen outcome.
// A quoted name, a path or a file-like target is a file task instead.
bool launches_named_app(std::string_view lowered, std::string_view clause_text) {
  const InteractionPatterns& p = interaction_patterns();
  std::optional<std::string_view> target = p.named_app_launch.named_group(lowered, "zh");
  if (!target) target = p.named_app_launch.named_group(lowered, "en");
  if (!target) return false;
  const bool quoted = std::any_of(kLaunchTargetQuotes.begin(), kLaunchTargetQuotes.end(),
                                  [&](std::string_view quote) { return target->starts_with(quote); });
  if (quoted || target->find_first_of(kPathCharacters) != std::string_view::npos ||
      contains_any(*target, kGenericLaunchTargets)) {
    return false;
  }
  // A messaging application is opened to be used, whatever is asked of it.
  return names_messaging_app(*target) || p.requested_ui_outcome.matches(clause_text);
}

// "用本地微信…", "open the desktop app": a native surface named as the tool,
// unless what follows is a file, a folder, a link or a workspace document.
bool directs_native_surface(const std::vector<std::string_view>& clauses) {
  const InteractionPatterns& p = interaction_patterns();
  for (std::string_view clause : clauses) {
    for (const documents::PatternMatch& directive : p.native_launch_directive.find_all(clause)) {
      std::string_view rest = clause.substr(directive.end);
      while (!rest.empty()) {
        size_t next = 0;
        if (!common::is_white_space(common::next_scalar(rest, next))) break;
        rest.remove_prefix(next);
      }
      if (!p.native_target_category.matches(rest) && !bound_workspace_file_target().matches(rest)) return true;
    }
  }
  return false;
}

std::string_view without_trailing_full_stops(std::string_view text) {
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return text;
}

}  // namespace

bool detect_explicit_app_interaction(std::string_view text) {
  const MessageReading message(text);
  return detect_explicit_app_interaction(message, browser_provider_of_masked(message.masked));
}

bool detect_explicit_app_interaction(const MessageReading& message, const BrowserProviderChoice& browser) {
  const InteractionPatterns& p = interaction_patterns();
  const std::vector<std::string_view>& clauses = message.clauses;
  const std::string& joined = message.clause_text;

  if (joined.empty() || contains_any(joined, kHowToPhrases)) return false;
  if (p.explanation_prefix.matches(common::trim_white_space_view(joined))) return false;
  if (p.browser_file_object.matches(joined)) return false;
  if (browser.provider) return true;
  if (detect_browser_start(message.masked) || continues_in_browser(message.masked, browser)) return true;
  if (launches_named_app(message.trimmed_lower, joined)) return true;
  if (p.computer_use_directive.matches(joined) || p.chrome_interaction.matches(joined)) return true;
  if (directs_native_surface(clauses)) return true;
  if (p.native_app_surface_selection.matches(joined)) return true;
  if (p.file_manager_surface_directive.matches(without_trailing_full_stops(joined))) return true;

  const bool local = detect_local_artifact(joined);
  if (std::any_of(clauses.begin(), clauses.end(),
                  [&](std::string_view clause) { return p.bound_ui_command.matches(clause); })) {
    return true;
  }
  const bool surface = contains_any(joined, kApplicationWords) || p.application_surface.matches(joined);
  if (surface && contains_any(joined, kUiActionWords) && (!local || p.ui_specific_interaction.matches(joined))) {
    return true;
  }
  if (contains_any(joined, kProgrammaticWords) || local) return false;
  if (std::any_of(clauses.begin(), clauses.end(), messaging_through_named_app)) return true;
  // "在我们以前的对话里搜索 X" reads like "search in an app", but the past
  // exchanges are searched by the message search, not on screen.
  if (std::all_of(clauses.begin(), clauses.end(), past_exchange_lookup)) return false;
  return p.chinese_app_interaction.matches(joined) || p.english_app_interaction.matches(joined);
}

}  // namespace tarvo::assistant
