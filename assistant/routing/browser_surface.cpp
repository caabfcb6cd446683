#include "assistant/routing/browser_surface.hpp"

#include "assistant/routing/message_text.hpp"
#include "common/text/ascii.hpp"
#include "common/text/unicode.hpp"
#include "documents/text/routing_pattern.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace tarvo::assistant {

namespace {

constexpr std::string_view kRoutingSegments = R"re([，,\n。；;!?！？]|\.\s+|\s+\b(?:but|then|and)\b\s+|但是|不过|然后|而是|但)re";
constexpr std::string_view kRoutingPolarity =
    R"re(不要|不得|禁止|请勿|勿|别|不使用|不用|不通过|不允许|不开|避免|而不是|而非|\b(?:do\s+not|don['’]t|must\s+not|never|without|avoid|not|no|instead\s+of)\b)re";
constexpr std::string_view kRoutingPositiveDirective =
    R"re(^(?:(?:please|only|just)\s+|(?:请|仅|只|帮我|麻烦你?)\s*)*(?:use|using|in|through|open|launch|start|read|check|view|visit|browse|search|continue|resume|control|operate)\b|^(?:(?:请|仅|只|帮我|麻烦你?)\s*)*(?:使用|通过|打开|启动|查看|查询|搜索|浏览|访问|读取|检查|继续|接着|恢复|操作|控制|用|在))re";
constexpr std::string_view kRoutingExplanation =
    R"re(^(?:please\s+)?(?:explain|describe|discuss|translate|quote|write\s+(?:a\s+)?tutorial|how\b|what\b)|^(?:请)?(?:解释|介绍|说明|翻译|引用|如何|怎么)|^(?:he|she|they)\s+said\b|^(?:他说|她说|文档说))re";
constexpr std::string_view kRoutingBrowserMention = R"re((?:google\s+)?chrome|(?:microsoft\s+)?edge|browser|谷歌浏览器|浏览器)re";
constexpr std::string_view kRoutingAdjacentSurfaceDirective =
    R"re(\b(?:use|using|in|through|open|launch|start|continue|resume|control|operate)(?:\s+(?:the|my|your|same|current|existing|last|browser|control))*\s*$|(?:使用|通过|打开|启动|操作|控制|用|在|恢复控制|继续|接着)(?:刚才的|当前|原有|同一个|之前的|上次的|这个|该|\s)*$)re";
constexpr std::string_view kRoutingTabOperation =
    R"re(^(?:(?:please|only|just)\s+)*(?:create|open|read|check|view|close)(?:\s+(?:a|an|one|the|my|new|current|existing|test))*\s+$|^(?:(?:请|仅|只|帮我|麻烦你?)\s*)*(?:新建|创建|打开|读取|查看|检查|关闭)(?:一个|一张|当前|现有|这个|测试|新|的|\s)*$)re";
constexpr std::string_view kRoutingTabTarget =
    R"re(^\s+(?:(?:new|current|existing|test)\s+)*(?:tabs?|pages?)\b|^\s*(?:的|当前|现有|测试|新|这个|\s)*(?:标签页?|网页|页面))re";
constexpr std::string_view kRoutingTabAlternative =
    R"re(^(?:(?:a|an|one|the|new)\s+)*$|(?:\bor\s+(?:(?:a|an|one|the|new)\s+)*|(?:或|或者|和|以及)(?:一个|一张|新的|\s)*)$)re";

constexpr std::string_view kDeferredBrowserStart =
    R"re((?i)\b(?:if|when|after|unless|once|tomorrow|later|until)\b|如果|等我|之后|以后|明天|稍后|先不要)re";
constexpr std::string_view kEnglishBrowserStart =
    R"re((?i)^(?:please\s+)?(?:open|launch|start)\s+(?:the\s+)?(?:(?:google\s+)?chrome|(?:microsoft\s+)?edge|browser)(?:\s+|$))re";
constexpr std::string_view kChineseBrowserStart =
    R"re((?i)^(?:(?:请(?:先)?|帮我|麻烦你?|现在)\s*)?(?:打开|启动)\s*(?:google\s+chrome|microsoft\s+edge|chrome|edge|浏览器)(?:$|[，,。\s]|访问|并|然后))re";
constexpr std::array<std::string_view, 4> kBrowserFileObjects = {"settings file", "configuration file", "配置文件",
                                                                 "设置文件"};

constexpr std::string_view kConceptualContinuation =
    R"re((?i)^\s*(?:please\s+)?continue\s+(?:explaining|describing|discussing)\b)re";
constexpr std::string_view kBrowserReturnControl =
    R"re((?i)(?:恢复控制|恢复操作|交还控制).{0,90}(?:chrome|edge|浏览器|网页|页面|标签页)|\b(?:resume|return)\s+(?:browser\s+)?control\b|^(?:请|可以|同意|批准)?(?:继续|恢复控制)(?:吧|了)?[。！!\s]*$)re";
constexpr std::string_view kBrowserContinuation =
    R"re((?i)^(?:please\s+)?(?:continue|resume)\b.{0,90}\b(?:chrome|browser|tab|dashboard)\b|^(?:请)?(?:继续|接着).{0,40}(?:chrome|浏览器|网页|页面|标签页))re";

struct ProviderPatterns {
  documents::RoutingPattern segments{kRoutingSegments};
  documents::RoutingPattern polarity{kRoutingPolarity};
  documents::RoutingPattern positive_directive{kRoutingPositiveDirective};
  documents::RoutingPattern explanation{kRoutingExplanation};
  documents::RoutingPattern browser_mention{kRoutingBrowserMention};
  documents::RoutingPattern adjacent_surface_directive{kRoutingAdjacentSurfaceDirective};
  documents::RoutingPattern tab_operation{kRoutingTabOperation};
  documents::RoutingPattern tab_target{kRoutingTabTarget};
  documents::RoutingPattern tab_alternative{kRoutingTabAlternative};
};

const ProviderPatterns& provider_patterns() {
  static const ProviderPatterns patterns;
  return patterns;
}

bool is_ascii_alphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A mention glued to a word, a file name or a path (chrome.exe, edge_settings,
// knowledge) is not a browser mention; a sentence-ending full stop after it
// is fine.
bool stands_alone(std::string_view segment, const documents::PatternMatch& mention) {
  if (mention.begin > 0) {
    const char before = segment[mention.begin - 1];
    if (is_ascii_alphanumeric(before) || before == '-' || before == '.' || before == '/' || before == '\\' ||
        before == '_') {
      return false;
    }
  }
  if (mention.end >= segment.size()) return true;
  const char after = segment[mention.end];
  if (is_ascii_alphanumeric(after) || after == '-' || after == '/' || after == '\\' || after == '_') return false;
  if (after != '.') return true;
  size_t next = mention.end + 1;
  if (next >= segment.size()) return true;
  return common::is_white_space(common::next_scalar(segment, next));
}

BrowserProvider kind_of(std::string_view mention) {
  if (mention.find("chrome") != std::string_view::npos || mention == "谷歌浏览器") return BrowserProvider::kChrome;
  if (mention.find("edge") != std::string_view::npos) return BrowserProvider::kEdge;
  return BrowserProvider::kAuto;
}

// The state of the provider test across the segments of a message.
struct ProviderScan {
  std::optional<BrowserProvider> chosen;
  std::vector<BrowserProvider> named;  // Chrome or Edge, each at most once
  bool negated = false;
  bool carry = false;

  void refuse(BrowserProvider kind) {
    if (chosen == kind || kind == BrowserProvider::kAuto) chosen.reset();
    negated = true;
    if (kind == BrowserProvider::kAuto) {
      named.clear();
    } else {
      std::erase(named, kind);
    }
  }

  void select(BrowserProvider kind) {
    negated = false;
    chosen = kind;
    if (kind != BrowserProvider::kAuto && std::find(named.begin(), named.end(), kind) == named.end()) {
      named.push_back(kind);
    }
  }

  void read_segment(std::string_view segment);
};

void ProviderScan::read_segment(std::string_view s) {
  const ProviderPatterns& p = provider_patterns();
  if (p.explanation.matches(s)) {
    carry = false;
    return;
  }
  const std::vector<documents::PatternMatch> mentions = p.browser_mention.find_all(s);
  bool context = carry;
  if (p.positive_directive.matches(s) ||
      (!mentions.empty() && p.tab_operation.matches(s.substr(0, mentions.front().begin)))) {
    context = false;
  }
  const std::optional<documents::PatternMatch> polarity = p.polarity.find(s);
  const std::optional<documents::PatternMatch> action = negative_routing_action_pattern().find(s);
  const bool has_negation = polarity || action;
  const size_t negation_start = std::min(polarity ? polarity->begin : s.size(), action ? action->begin : s.size());

  for (const documents::PatternMatch& mention : mentions) {
    if (!stands_alone(s, mention)) continue;
    const BrowserProvider kind = kind_of(s.substr(mention.begin, mention.end - mention.begin));
    if (context || (has_negation && negation_start < mention.begin)) {
      refuse(kind);
      continue;
    }
    const std::string_view before = s.substr(0, mention.begin);
    const std::string_view after = s.substr(mention.end);
    const bool tab_target = p.tab_target.matches(after);
    const bool direct =
        p.adjacent_surface_directive.matches(before) || (tab_target && p.tab_operation.matches(before));
    // "open a Chrome tab or an Edge tab": a second tab named as an alternative.
    const bool alternative = !direct && tab_target && chosen && p.tab_alternative.matches(before);
    if (direct || alternative) select(kind);
  }
  carry = has_negation || context;
}

}  // namespace

std::string_view browser_provider_name(BrowserProvider provider) {
  switch (provider) {
    case BrowserProvider::kChrome: return "chrome";
    case BrowserProvider::kEdge: return "edge";
    case BrowserProvider::kAuto: return "auto";
  }
  return "auto";
}

BrowserProviderChoice browser_provider_of_masked(std::string_view masked) {
  ProviderScan scan;
  for (std::string_view piece : provider_patterns().segments.split(masked)) {
    const std::string_view segment = common::trim_white_space_view(piece);
    if (!segment.empty()) scan.read_segment(segment);
  }
  if (scan.named.size() >= 2) return {};
  return {scan.chosen, scan.negated && !scan.chosen};
}

bool detect_browser_start(std::string_view masked) {
  static const documents::RoutingPattern deferred(kDeferredBrowserStart);
  static const documents::RoutingPattern english(kEnglishBrowserStart);
  static const documents::RoutingPattern chinese(kChineseBrowserStart);
  const std::string_view text = common::trim_white_space_view(masked);
  if (deferred.matches(text)) return false;
  std::optional<documents::PatternMatch> start = english.find(text);
  if (!start) start = chinese.find(text);
  if (!start) return false;
  const std::string rest = common::ascii_lower(common::trim_white_space_view(text.substr(start->end)));
  return std::none_of(kBrowserFileObjects.begin(), kBrowserFileObjects.end(),
                      [&](std::string_view object) { return rest.starts_with(object); });
}

bool continues_in_browser(std::string_view masked, const BrowserProviderChoice& browser) {
  static const documents::RoutingPattern conceptual(kConceptualContinuation);
  static const documents::RoutingPattern return_control(kBrowserReturnControl);
  static const documents::RoutingPattern continuation(kBrowserContinuation);
  if (browser.negated || conceptual.matches(masked)) return false;
  const std::string_view trimmed = common::trim_white_space_view(masked);
  return return_control.matches(trimmed) || continuation.matches(trimmed);
}

}  // namespace tarvo::assistant
