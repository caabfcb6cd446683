/*
 * Turns a raw message into the forms that routing decisions read, and answers keyword questions
 * about files and document formats. Quoted text is blanked and the rest lower-cased, then split
 * into clauses, each cut off at its first negation; MessageReading runs these steps once and keeps
 * the results together. The keyword tests expect lower-cased input, and the functions that take
 * plain text trim and lower it themselves. Separately, slide and element numbers are parsed out of
 * a finding and used to focus a lookup of edit targets.
 */
#include "assistant/routing/message_text.hpp"

#include "common/text/unicode.hpp"
#include "documents/presentation/edits/authoring_draft.hpp"
#include "documents/text/routing_pattern.hpp"

#include <algorithm>
#include <array>
#include <charconv>

namespace tarvo::assistant {

namespace {

// An ASCII full stop separates only when white space follows, so "report.pdf" stays in one clause.
constexpr std::string_view kClauseSeparator = R"re([，,\n。；;!?！？]|\.\s+|\s+\b(?:but|then)\b\s+|但是|不过|然后|而是)re";
// Short words such as 别, 不 and "not" count only with an action after them, so 别的 or "not bad" does
// not cut a clause, while "don't" and "never" cut it on their own. Both the straight and the
// typographic apostrophe are accepted.
constexpr std::string_view kNegativeRoutingAction =
    R"re(不要|不得|禁止|请勿|勿|别(?:打开|启动|查询|查看|查找|搜索|读取|读|使用|用|操作|控制|访问|浏览)|(?:不|无需)(?:打开|启动|查|看|搜索|读取|读|使用|用|通过|允许|开|操作|控制|访问|浏览|联网|上网|抓取)|避免|而不是|而非|\b(?:do\s+not|don['’]t|must\s+not|never|avoid)\b|\b(?:without|not)\s+(?:using|use|read(?:ing)?|look(?:ing)?|open(?:ing)?|launch(?:ing)?|start(?:ing)?|view(?:ing)?|check(?:ing)?|inspect(?:ing)?|browsing|browse|access(?:ing)?|operat(?:e|ing)|search(?:ing)?)\b)re";
constexpr std::string_view kSuppliedContextRestriction =
    R"re((?:仅|只)(?:能)?(?:根据|依据|基于|使用|用|参考)\s*(?:下面|以下|下列|下文|下述|上文|上述|这段|所给)|\b(?:use|using|rely\s+on|based\s+on)\s+only\s+(?:the\s+)?(?:below|following|above|pasted|supplied|provided)\b|\bonly\s+(?:use|rely\s+on)\s+(?:the\s+)?(?:below|following|above|pasted|supplied|provided)\b)re";
// Tested against text that is not lower-cased yet, hence the (?i). The end anchor demands that the
// verb or preposition stand directly before the quote.
constexpr std::string_view kQuotedSurfaceTarget = R"re((?i)(?:\b(?:open|launch|start|use|using|in|through)|打开|启动|使用|用|在)\s*$)re";
constexpr std::string_view kLocalFileActivity =
    R"re(\brecent(?:ly)?\b.{0,30}\b(?:opened|modified|edited|downloaded|accessed|changed)\b|(?:最近|刚才).{0,18}(?:打开|修改|编辑|下载|访问|处理))re";
constexpr std::string_view kSlideElementReference = R"re(slide (\d+), element (\d+):)re";

constexpr std::array<std::string_view, 7> kQuotedBrowserNames = {
    "edge", "chrome", "browser", "浏览器", "google chrome", "microsoft edge", "谷歌浏览器"};

constexpr std::array<std::string_view, 12> kLocalArtifactOwnershipWords = {
    "我的", "我最近", "我刚", "我昨天", "我这几天", "did i ", " i recently ", "帮我", "本人", "my ", "mine", "our "};

// The leading space in entries such as " log" and " file" keeps them from matching inside "blog"
// or "profile".
constexpr std::array<std::string_view, 37> kArtifactNouns = {
    "文件",     "文档",       "账单",        "对账单",    "发票",      "合同",    "报告",
    "简历",     "照片",       "图片",        "截图",      "表格",      "幻灯片",  "收据",
    "订单",     "证件",       "论文",        "笔记",      "日志",      " log",    " file",
    "document", " bill",      "billing statement", "invoice", "statement", "contract", "report",
    "resume",   "photo",      "image",       "screenshot", "spreadsheet", "presentation", "receipt",
    "paper",    " note"};

constexpr std::array<std::string_view, 22> kOnlineSurfaceWords = {
    "官网",          "网站",           "网页",        "在线账户",       "账号里",   "账户里",
    "登录",          "浏览器里",       "浏览器中",    "客户端里",       "应用里",   "official website",
    "website",       "web page",       "online account", "signed-in",   "signed in", "log in",
    "login",         "in my browser",  "from my browser", "in my app"};

constexpr std::array<std::string_view, 9> kLocalFolderWords = {
    "本地", "工作目录", "工作区", "桌面上", "下载目录", "local ", "workspace", "downloads folder", "desktop folder"};

constexpr std::array<std::string_view, 17> kAuthoringVerbs = {
    "制作",    "做一个",  "做一份",   "生成",     "创建",    "导出",     "修改",     "编辑",   "create ",
    "make ",   "build ",  "prepare ", "write ",   "export ", "convert ", "edit ",    "revise "};

constexpr std::array<std::string_view, 5> kHowToOpenings = {"how to ", "how do i ", "how can i ", "如何", "怎么"};

// A format is named by one of its keywords or by a token that is its label
// (or its short label: "ppt" names pptx).
struct ArtifactFormat {
  // Compared with whole tokens, so the bare label need not be repeated among the keywords, which
  // are searched as substrings.
  std::string_view label;
  std::span<const std::string_view> keywords;
  std::string_view short_label = {};
};

// Plain "word" is left out because it is an everyday word; only combinations such as "word
// document" name the format.
constexpr std::array<std::string_view, 7> kDocxKeywords = {
    ".docx", "word文档", "word 文档", "word文件", "word 文件", "word document", "microsoft word"};
constexpr std::array<std::string_view, 7> kXlsxKeywords = {
    ".xlsx", "excel表格", "excel 表格", "excel文件", "excel 文件", "excel spreadsheet", "excel workbook"};
constexpr std::array<std::string_view, 7> kPptxKeywords = {
    ".pptx", "powerpoint", "ppt演示", "ppt 演示", "ppt文件", "ppt 文件", "slide deck"};
constexpr std::array<std::string_view, 5> kPdfKeywords = {".pdf", "pdf文档", "pdf 文档", "pdf文件", "pdf 文件"};
constexpr std::array<std::string_view, 4> kRtfKeywords = {".rtf", "rtf文档", "rtf 文档", "rich text document"};
constexpr std::array<std::string_view, 4> kMdKeywords = {".md", "markdown文档", "markdown 文档", "markdown file"};

// The position here is the format's bit in formats_named_by_tokens and also fixes the order in
// which labels are returned.
constexpr std::array<ArtifactFormat, 6> kArtifactFormats = {{
    {"docx", kDocxKeywords},
    {"xlsx", kXlsxKeywords},
    {"pptx", kPptxKeywords, "ppt"},
    {"pdf", kPdfKeywords},
    {"rtf", kRtfKeywords},
    {"md", kMdKeywords},
}};

const documents::RoutingPattern& clause_separator_pattern() {
  static const documents::RoutingPattern pattern(kClauseSeparator);
  return pattern;
}

std::string trimmed_lower_of(std::string_view text) { return common::to_lower_full(common::trim_white_space_view(text)); }

bool is_ascii_alphanumeric(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
}

bool is_letter_or_digit(char32_t c) { return is_ascii_alphanumeric(c) || common::is_alphanumeric(c); }

// The closing character of a quote opener, or 0 when `c` opens nothing.
char32_t closing_quote(char32_t c) {
  // U+2019 closes a quote but opens none, so the typographic apostrophe in "don’t" remains
  // ordinary text and the negation pattern can still see it.
  switch (c) {
    case U'"': return U'"';
    case U'`': return U'`';
    case U'\u2018': return U'\u2019';
    case U'\u201C': return U'\u201D';
    case U'\u300C': return U'\u300D';
    case U'\u300E': return U'\u300F';
    case U'\'': return U'\'';
    default: return 0;
  }
}

// Decoding up front lets the masking look at the neighbours of a character by index, which UTF-8
// bytes would not allow.
std::vector<char32_t> scalars_of(std::string_view text) {
  std::vector<char32_t> scalars;
  scalars.reserve(text.size());
  size_t index = 0;
  while (index < text.size()) scalars.push_back(common::next_scalar(text, index));
  return scalars;
}

// Whether the quoted span that starts after `open` holds a browser name the
// user names as the surface to use ("open “Chrome”").
bool keeps_quoted_browser(const std::vector<char32_t>& scalars, size_t open, char32_t close,
                          std::string_view written) {
  std::string content;
  for (size_t i = open + 1; i < scalars.size() && scalars[i] != close; ++i) common::append_utf8(content, scalars[i]);
  const std::string name = trimmed_lower_of(content);
  // The whole quoted content must equal a listed name: "Chrome" passes, "chrome settings" does
  // not.
  if (std::find(kQuotedBrowserNames.begin(), kQuotedBrowserNames.end(), name) == kQuotedBrowserNames.end()) return false;
  static const documents::RoutingPattern surface_target(kQuotedSurfaceTarget);
  return surface_target.matches(written);
}

// The formats of kArtifactFormats that a token of ASCII letters and digits
// names, one bit each, found in one pass over the tokens.
unsigned formats_named_by_tokens(std::string_view text) {
  // Bytes outside ASCII letters and digits end a token, including those of Chinese characters, so
  // "生成pdf文件" yields the token "pdf". That is index 3 of the table, giving the mask 8.
  unsigned named = 0;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && !is_ascii_alphanumeric(static_cast<unsigned char>(text[at]))) ++at;
    const size_t begin = at;
    while (at < text.size() && is_ascii_alphanumeric(static_cast<unsigned char>(text[at]))) ++at;
    const std::string_view token = text.substr(begin, at - begin);
    for (size_t i = 0; i < kArtifactFormats.size(); ++i) {
      const ArtifactFormat& format = kArtifactFormats[i];
      // Text that ends in punctuation, such as "pdf!", leaves an empty last token. Without the
      // check for an empty short label, that token would equal the missing short label of docx and
      // others and set their bits.
      if (token == format.label || (!format.short_label.empty() && token == format.short_label)) named |= 1u << i;
    }
  }
  return named;
}

// Each label appears at most once and in table order, not message order: "convert pdf to ppt"
// gives pptx, then pdf. The views refer to constants, so they outlive the text.
std::vector<std::string_view> formats_of_lowered(std::string_view lowered) {
  const unsigned by_tokens = formats_named_by_tokens(lowered);
  std::vector<std::string_view> labels;
  for (size_t i = 0; i < kArtifactFormats.size(); ++i) {
    const ArtifactFormat& format = kArtifactFormats[i];
    if ((by_tokens & (1u << i)) != 0 || contains_any(lowered, format.keywords)) labels.push_back(format.label);
  }
  return labels;
}

bool names_a_format(std::string_view lowered) {
  if (formats_named_by_tokens(lowered) != 0) return true;
  return std::any_of(kArtifactFormats.begin(), kArtifactFormats.end(),
                     [&](const ArtifactFormat& format) { return contains_any(lowered, format.keywords); });
}

std::string joined_clauses(const std::vector<std::string_view>& clauses) {
  std::string joined;
  for (std::string_view clause : clauses) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(clause);
  }
  return joined;
}

// An unsigned 64-bit decimal: an optional "+", then digits only.
std::optional<std::uint64_t> parse_reference_number(std::string_view text) {
  // std::from_chars does not accept a leading "+", so it is removed first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A value above 18446744073709551615 sets the error, and leftover characters, as in "12a", stop
  // the parse before the end; both give no number.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// Compares bytes, with no case folding and no word boundaries, which is why some table entries
// carry spaces of their own.
bool contains_any(std::string_view text, std::span<const std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [text](std::string_view word) { return text.find(word) != std::string_view::npos; });
}

// Each hidden character becomes one space, so quoted words cannot trigger a route. A quoted
// browser name survives after a verb: open "Chrome" becomes "open", two spaces, "chrome" and a
// space. A quote that is never closed hides everything to the end except newlines.
std::string mask_quoted_text(std::string_view text) {
  const std::vector<char32_t> scalars = scalars_of(text);
  std::string written;
  written.reserve(text.size());
  char32_t close = 0;  // 0 outside a quote
  bool escaped = false;
  bool keep = false;
  for (size_t i = 0; i < scalars.size(); ++i) {
    const char32_t c = scalars[i];
    if (close == 0) {
      const char32_t closer = closing_quote(c);
      // An apostrophe between two letters or digits, as in "bob's", belongs to the word; treated
      // as an opener it would hide the text after it.
      const bool inner_apostrophe = c == U'\'' && i > 0 && i + 1 < scalars.size() &&
                                    is_letter_or_digit(scalars[i - 1]) && is_letter_or_digit(scalars[i + 1]);
      if (closer == 0 || inner_apostrophe) {
        common::append_utf8(written, c);
        continue;
      }
      // Must run before the space for the quote is appended and while `written` ends with the
      // words in front of it; the answer holds for the whole span.
      keep = keeps_quoted_browser(scalars, i, closer, written);
      close = closer;
      escaped = false;
      written.push_back(' ');
      continue;
    }
    bool ends_span = false;
    // A backslash inside a quote shields the next character, so an escaped closing quote does not
    // end the span.
    if (escaped) {
      escaped = false;
    } else if (c == U'\\') {
      escaped = true;
    } else if (c == close) {
      ends_span = true;
    }
    // Checked before `keep`, so that the closing quote becomes a space even in a span whose text
    // is kept. Newlines are copied because they separate clauses later.
    if (c == close) {
      written.push_back(' ');
    } else if (keep || c == U'\n') {
      common::append_utf8(written, c);
    } else {
      written.push_back(' ');
    }
    if (ends_span) close = 0;
  }
  return common::to_lower_full(written);
}

const documents::RoutingPattern& negative_routing_action_pattern() {
  static const documents::RoutingPattern pattern(kNegativeRoutingAction);
  return pattern;
}

// The returned views point into `text`, which must outlive them. "open slack, don't use chrome"
// gives just "open slack": the second piece is cut at "don't", is blank after trimming and is
// dropped. Words before a negation stay, so "search the web without using chrome" gives "search
// the web".
std::vector<std::string_view> routing_clauses(std::string_view text) {
  std::vector<std::string_view> clauses;
  for (std::string_view piece : clause_separator_pattern().split(text)) {
    if (std::optional<documents::PatternMatch> negation = negative_routing_action_pattern().find(piece)) {
      piece = piece.substr(0, negation->begin);
    }
    piece = common::trim_white_space_view(piece);
    if (!piece.empty()) clauses.push_back(piece);
  }
  return clauses;
}

std::string routing_clause_text(std::string_view text) { return joined_clauses(routing_clauses(text)); }

// `clauses` holds views into `masked`, and members are initialised in the order of their
// declaration, so `masked` has to be declared before `clauses`, and `clauses` before
// `clause_text`. `trimmed_lower` comes from the raw message and therefore still contains quoted
// text.
MessageReading::MessageReading(std::string_view message)
    : text(message),
      masked(mask_quoted_text(message)),
      clauses(routing_clauses(masked)),
      clause_text(joined_clauses(clauses)),
      trimmed_lower(trimmed_lower_of(message)) {}

// Expects the output of mask_quoted_text: the pattern is lower-case only, and a restriction that
// merely appears inside a quote should not count.
bool supplied_context_restricted(std::string_view masked) {
  static const documents::RoutingPattern pattern(kSuppliedContextRestriction);
  return pattern.matches(masked);
}

bool mentions_local_folder(std::string_view lowered) { return contains_any(lowered, kLocalFolderWords); }

bool detect_local_artifact(std::string_view text) { return local_artifact_of_lowered(trimmed_lower_of(text)); }

bool local_artifact_of_lowered(std::string_view lowered) {
  if (lowered.empty()) return false;
  // Authoring is tested first and wins over the online words below: "create a pdf of the website"
  // is local although it names a website.
  if (artifact_authoring_of_lowered(lowered)) return true;
  // A file noun is required, and an online surface rules the message out even if the user owns the
  // file, as in "my invoice on the official website".
  if (!contains_any(lowered, kArtifactNouns) || contains_any(lowered, kOnlineSurfaceWords)) return false;
  static const documents::RoutingPattern local_file_activity(kLocalFileActivity);
  return contains_any(lowered, kLocalArtifactOwnershipWords) || local_file_activity.matches(lowered) ||
         mentions_local_folder(lowered);
}

// The how-to test looks only at the very start, so the text must be trimmed. "how do i edit my
// docx report" is not authoring, yet local_artifact_of_lowered still accepts it through "report"
// and "my ".
bool artifact_authoring_of_lowered(std::string_view lowered) {
  const bool how_to = std::any_of(kHowToOpenings.begin(), kHowToOpenings.end(),
                                  [&](std::string_view opening) { return lowered.starts_with(opening); });
  return !how_to && contains_any(lowered, kAuthoringVerbs) && names_a_format(lowered);
}

std::vector<std::string_view> artifact_format_label(std::string_view text) {
  return formats_of_lowered(trimmed_lower_of(text));
}

std::optional<SlideElementRef> slide_element_reference(std::string_view finding) {
  static const documents::RoutingPattern pattern(kSlideElementReference);
  const std::vector<std::optional<std::string_view>> groups = pattern.groups(finding);
  // Group 0 is the whole match, so two captures need three entries. "slide 3, element 12: ..."
  // gives slide 3 and element 12.
  if (groups.size() < 3 || !groups[1] || !groups[2]) return std::nullopt;
  const std::optional<std::uint64_t> slide = parse_reference_number(*groups[1]);
  const std::optional<std::uint64_t> element = parse_reference_number(*groups[2]);
  if (!slide || !element) return std::nullopt;
  return SlideElementRef{*slide, *element};
}

std::optional<nlohmann::json> slide_element_ref_regex(store::Connection& store, const std::filesystem::path& path,
                                                      std::string_view finding) {
  constexpr std::uint64_t kFirstPageLimit = 20;
  std::optional<documents::EditTargetFocus> focus;
  // A finding without a readable reference is no failure: the focus stays empty and the targets
  // are still resolved.
  if (const auto reference = slide_element_reference(finding)) focus = documents::EditTargetFocus{reference->slide, reference->element};
  auto status = documents::resolve_edit_targets(store, path, 0, kFirstPageLimit, focus);
  // The resolver's failure is reduced to an empty result, so the caller cannot tell its cause.
  if (!status) return std::nullopt;
  return std::move(*status);
}

}  // namespace tarvo::assistant
