// Reads command calls out of the front end's TypeScript: a small lexer
// (names, strings, templates, regular expressions, punctuation, with
// comments dropped and brackets paired) and a reader of call argument lists.
// It understands what the sources write, not all of TypeScript: a call whose
// name or arguments it cannot read is left to the test's listed exceptions.

#include "desktop/tests/commands/frontend_calls.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <utility>

namespace tarvo::desktop::testing {
namespace {

// Marks a token without a partner. It is the largest index, so it never equals a real position.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

enum class TokenKind { kName, kString, kTemplate, kNumber, kRegex, kPunct };

struct Token {
  TokenKind kind = TokenKind::kPunct;
  // A template or regular expression keeps its delimiters here, unlike a string; the kind
  // therefore has to be checked before the text, as the string "(" is no bracket.
  std::string text;  // a string's value without its quotes
  std::size_t line = 0;
  // An index into the same token vector, set in both directions by Lexer::pair_brackets(). The
  // readers below jump along it without checking, so they may only be given tokens that run()
  // returned.
  std::size_t partner = kNone;  // the other bracket of a pair
};

bool name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }
bool name_part(char c) { return name_start(c) || std::isdigit(static_cast<unsigned char>(c)); }
bool opens(const Token& token) {
  return token.kind == TokenKind::kPunct && (token.text == "(" || token.text == "[" || token.text == "{");
}
bool is_punct(const Token& token, std::string_view text) {
  return token.kind == TokenKind::kPunct && token.text == text;
}

// After an operand a slash divides; elsewhere it starts a regular expression.
bool slash_divides(const std::vector<Token>& tokens) {
  if (tokens.empty()) return false;
  const Token& last = tokens.back();
  switch (last.kind) {
    case TokenKind::kNumber:
    case TokenKind::kString:
    case TokenKind::kTemplate:
    case TokenKind::kRegex:
      return true;
    case TokenKind::kName: {
      // These words look like names but an expression follows them: in `return /x/` the slash
      // opens a pattern, while in `total / 2` it divides.
      constexpr std::string_view kBeforeExpression[] = {"return", "typeof", "case", "in",  "of",    "new",
                                                        "delete", "void",   "throw", "else", "yield", "await"};
      return std::find(std::begin(kBeforeExpression), std::end(kBeforeExpression), last.text) ==
             std::end(kBeforeExpression);
    }
    case TokenKind::kPunct:
      return last.text == ")" || last.text == "]" || last.text == "}";
  }
  return false;
}

class Lexer {
 public:
  // Holds only a view, so the text must outlive run(). The tokens copy what they need and do not
  // depend on it afterwards.
  explicit Lexer(std::string_view source) : source_(source) {}

  // The tokens with their brackets paired, or none when they do not pair.
  std::optional<std::vector<Token>> run() {
    while (at_ < source_.size()) step();
    // The tokens are moved out, so a lexer is good for one run.
    return pair_brackets() ? std::optional(std::move(tokens_)) : std::nullopt;
  }

 private:
  // Past the end this gives a null character, which is neither a name part nor a digit, so the
  // loops that read names and numbers stop there without a test of their own.
  char peek(std::size_t ahead = 0) const { return at_ + ahead < source_.size() ? source_[at_ + ahead] : '\0'; }

  void push(TokenKind kind, std::string text, std::size_t line) { tokens_.push_back({kind, std::move(text), line}); }

  // The order of the branches matters: comments are tried before patterns, and regex() comes last
  // because it consumes input when it succeeds. When it fails it has moved nothing, and the slash
  // falls through to punctuation().
  void step() {
    const char c = peek();
    if (c == '\n') {
      ++line_;
      ++at_;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      ++at_;
    } else if (c == '/' && peek(1) == '/') {
      while (at_ < source_.size() && peek() != '\n') ++at_;
    } else if (c == '/' && peek(1) == '*') {
      skip_block_comment();
    } else if (c == '\'' || c == '"') {
      string(c);
    } else if (c == '`') {
      template_text();
    } else if (name_start(c)) {
      const std::size_t begin = at_;
      while (name_part(peek())) ++at_;
      push(TokenKind::kName, std::string(source_.substr(begin, at_ - begin)), line_);
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      const std::size_t begin = at_;
      while (name_part(peek()) || peek() == '.') ++at_;
      push(TokenKind::kNumber, std::string(source_.substr(begin, at_ - begin)), line_);
    } else if (c == '/' && !slash_divides(tokens_) && regex()) {
      // read as a regular expression
    } else {
      punctuation();
    }
  }

  void skip_block_comment() {
    at_ += 2;
    while (at_ < source_.size() && !(peek() == '*' && peek(1) == '/')) {
      if (peek() == '\n') ++line_;
      ++at_;
    }
    at_ += 2;
  }

  // A quote that does not close on its line (an apostrophe in page text) is
  // only punctuation.
  void string(char quote) {
    std::string value;
    std::size_t i = at_ + 1;
    while (i < source_.size() && source_[i] != quote && source_[i] != '\n') {
      // An escape is reduced to the character after the backslash: 'it\'s' becomes it's, and \n
      // becomes a plain n. That is enough for command names and keys, which are compared as plain
      // text.
      if (source_[i] == '\\' && i + 1 < source_.size()) ++i;
      value += source_[i++];
    }
    if (i < source_.size() && source_[i] == quote) {
      push(TokenKind::kString, std::move(value), line_);
      at_ = i + 1;
    } else {
      // Only the quote is consumed, so the rest of the line is read as ordinary tokens and its
      // brackets still take part in the pairing.
      push(TokenKind::kPunct, std::string(1, quote), line_);
      ++at_;
    }
  }

  // The whole template is one token, its substitutions included.
  void template_text() {
    // Kept apart from line_, which moves on while a template spans several lines; the token
    // reports where the template begins.
    const std::size_t line = line_;
    const std::size_t begin = at_++;
    // Counts open braces inside a substitution; 0 means template text. In `a${ {b: 1}.b }c` it
    // goes 1, 2, 1, 0, and a backtick closes the template only at 0. Braces in the text itself are
    // not counted.
    std::size_t depth = 0;
    while (at_ < source_.size()) {
      const char c = peek();
      if (c == '\\') {
        at_ += 2;
        continue;
      }
      if (c == '\n') ++line_;
      if (depth == 0 && c == '`') break;
      if (depth == 0 && c == '$' && peek(1) == '{') {
        depth = 1;
        at_ += 2;
        continue;
      }
      if (depth > 0 && c == '{') ++depth;
      if (depth > 0 && c == '}') --depth;
      ++at_;
    }
    ++at_;
    push(TokenKind::kTemplate, std::string(source_.substr(begin, at_ - begin)), line);
  }

  // False when the slash is not a regular expression after all (it ends no
  // pattern on its line).
  bool regex() {
    std::size_t i = at_ + 1;
    // Within a character class a slash is literal: /[/]/ ends at its third slash, not at the one
    // in the brackets.
    bool in_class = false;
    while (i < source_.size() && source_[i] != '\n') {
      const char c = source_[i];
      if (c == '\\') {
        i += 2;
        continue;
      }
      if (c == '[') in_class = true;
      if (c == ']') in_class = false;
      if (c == '/' && !in_class) break;
      ++i;
    }
    // An escape moves two characters and can carry `i` past the end, hence the range test before
    // the character is read. at_ is still at the slash, as step() needs for its fallback.
    if (i >= source_.size() || source_[i] != '/') return false;
    ++i;
    while (i < source_.size() && name_part(source_[i])) ++i;
    push(TokenKind::kRegex, std::string(source_.substr(at_, i - at_)), line_);
    at_ = i;
    return true;
  }

  void punctuation() {
    // Longer marks stand before their own prefixes, or "===" would be read as "==" and "=". The
    // arrow has to be one token so that callee() does not count its ">" as the end of type
    // arguments. ">>" is left out on purpose of the same kind: two closing type arguments stay two
    // tokens.
    constexpr std::string_view kLong[] = {"...", "===", "!==", "=>", "?.", "??", "==", "!=", "&&", "||", "<=", ">="};
    for (const std::string_view text : kLong) {
      if (source_.substr(at_, text.size()) == text) {
        push(TokenKind::kPunct, std::string(text), line_);
        at_ += text.size();
        return;
      }
    }
    push(TokenKind::kPunct, std::string(1, peek()), line_);
    ++at_;
  }

  // Keeps the indices of the brackets still open on a stack. For `([)]` the ")" meets "[" on top
  // and the whole source is given up; a bracket left open at the end has the same result.
  bool pair_brackets() {
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
      const Token& token = tokens_[i];
      if (opens(token)) {
        open.push_back(i);
        continue;
      }
      if (token.kind != TokenKind::kPunct || (token.text != ")" && token.text != "]" && token.text != "}")) continue;
      if (open.empty()) return false;
      const std::string expected = token.text == ")" ? "(" : token.text == "]" ? "[" : "{";
      if (tokens_[open.back()].text != expected) return false;
      tokens_[open.back()].partner = i;
      tokens_[i].partner = open.back();
      open.pop_back();
    }
    return open.empty();
  }

  std::string_view source_;
  std::size_t at_ = 0;
  std::size_t line_ = 1;
  std::vector<Token> tokens_;
};

struct Source {
  std::string file;
  std::vector<Token> tokens;
};

using Range = std::pair<std::size_t, std::size_t>;  // [begin, end) of tokens

// The comma-separated parts between a bracket and its partner.
std::vector<Range> list_parts(const std::vector<Token>& tokens, std::size_t open) {
  std::vector<Range> parts;
  const std::size_t close = tokens[open].partner;
  std::size_t begin = open + 1;
  for (std::size_t i = open + 1; i < close; ++i) {
    if (opens(tokens[i])) {
      // Lands on the closing bracket, and the loop's own step moves past it, so commas inside
      // nested lists and objects do not split the outer one.
      i = tokens[i].partner;
    } else if (is_punct(tokens[i], ",")) {
      parts.push_back({begin, i});
      begin = i + 1;
    }
  }
  // Nothing is added for an empty list or after a trailing comma: `(a, b,)` has two parts and `()`
  // has none.
  if (begin < close) parts.push_back({begin, close});
  return parts;
}

// The keys of the object literal at `open`; none when a member is spread or
// computed.
std::optional<std::set<std::string>> object_keys(const std::vector<Token>& tokens, std::size_t open) {
  std::set<std::string> keys;
  for (const auto& [begin, end] : list_parts(tokens, open)) {
    // The first token of a member decides. `{path, limit: 5}` gives path and limit, a shorthand
    // being its own key; a spread starts with "..." and a computed key with "[", and either makes
    // the whole set unknown.
    const Token& first = tokens[begin];
    if (first.kind != TokenKind::kName && first.kind != TokenKind::kString) return std::nullopt;
    keys.insert(first.text);
  }
  return keys;
}

// The function called at `open`, past any type arguments (`invoke<T[]>(`).
std::optional<std::string> callee(const std::vector<Token>& tokens, std::size_t open) {
  if (open == 0) return std::nullopt;
  std::size_t i = open - 1;
  if (is_punct(tokens[i], ">")) {
    // Walks backwards to the "<" that matches. In `invoke<T[]>(` the ">" makes the depth 1, "]"
    // jumps to "[", and "<" brings it to 0, which leaves `i` just after `invoke`.
    std::size_t depth = 0;
    while (true) {
      const Token& token = tokens[i];
      if (is_punct(token, ">")) ++depth;
      if (is_punct(token, "<") && --depth == 0) break;
      // Going backwards, a closing bracket is met first; jumping to its opener keeps angle signs
      // inside the pair out of the count.
      if (token.partner != kNone && !opens(token)) i = token.partner;
      if (i == 0) return std::nullopt;
      --i;
    }
    if (i == 0) return std::nullopt;
    --i;
  }
  if (tokens[i].kind != TokenKind::kName) return std::nullopt;
  return tokens[i].text;
}

// Functions whose body returns one object literal (`function chatSendArguments(...) { return {...}; }`),
// with that literal's keys.
void collect_object_builders(const std::vector<Token>& tokens,
                             std::map<std::string, std::optional<std::set<std::string>>>& builders) {
  for (std::size_t i = 0; i + 2 < tokens.size(); ++i) {
    if (tokens[i].kind != TokenKind::kName || tokens[i].text != "function") continue;
    if (tokens[i + 1].kind != TokenKind::kName || !is_punct(tokens[i + 2], "(")) continue;
    // Starts after the parameter list, so braces of destructured parameters are not mistaken for
    // the body; a named return type in between is skipped.
    std::size_t body = tokens[i + 2].partner + 1;
    while (body < tokens.size() && !is_punct(tokens[body], "{")) ++body;
    if (body >= tokens.size()) continue;
    std::optional<std::set<std::string>> returned;
    std::size_t returns = 0;
    for (std::size_t j = body + 1; j < tokens[body].partner; ++j) {
      // Jumps over nested brackets, so that a return inside a callback or an inner block is not
      // counted as one of the function's own.
      if (opens(tokens[j])) {
        j = tokens[j].partner;
        continue;
      }
      if (tokens[j].kind != TokenKind::kName || tokens[j].text != "return") continue;
      ++returns;
      if (j + 1 < tokens.size() && is_punct(tokens[j + 1], "{")) returned = object_keys(tokens, j + 1);
    }
    // Two returns at this level could give different objects, so such a function is not recorded
    // and its callers' keys stay unknown. For a name seen twice, emplace keeps the first.
    if (returns == 1 && returned) builders.emplace(tokens[i + 1].text, returned);
  }
}

// `const kName = 'text'` at any level: the constant's token index.
void collect_constants(const std::vector<Token>& tokens, std::map<std::string, std::string>& constants,
                       std::set<std::size_t>& declarations) {
  // The check looks back three tokens, `const`, name and "=", so the first possible string is at
  // index 3. The string's index goes into `declarations` to keep the declaration itself from being
  // reported as a mention.
  for (std::size_t i = 3; i < tokens.size(); ++i) {
    if (tokens[i].kind != TokenKind::kString || !is_punct(tokens[i - 1], "=")) continue;
    if (tokens[i - 2].kind != TokenKind::kName || tokens[i - 3].text != "const") continue;
    constants.emplace(tokens[i - 2].text, tokens[i].text);
    declarations.insert(i);
  }
}

class CallReader {
 public:
  CallReader(std::span<const std::string_view> commands, std::span<const CommandInvoker> invokers)
      : commands_(commands.begin(), commands.end()), invokers_(invokers) {}

  // Takes two passes, because a call may use a constant or builder declared in a source that comes
  // later. Both tables are shared by all sources and go by bare name, without following imports.
  FrontEndScan read(const std::vector<Source>& sources) {
    std::vector<std::set<std::size_t>> declarations(sources.size());
    for (std::size_t s = 0; s < sources.size(); ++s) {
      collect_constants(sources[s].tokens, constants_, declarations[s]);
      collect_object_builders(sources[s].tokens, builders_);
    }
    FrontEndScan scan;
    for (std::size_t s = 0; s < sources.size(); ++s) {
      // Token indices whose strings are accounted for in this source: the constants' declarations
      // at first, then the names read_call() resolves. Mentions are gathered only after the calls,
      // when this set is complete.
      std::set<std::size_t> read = declarations[s];
      const auto& tokens = sources[s].tokens;
      for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (is_punct(tokens[i], "(")) read_call(sources[s], i, read, scan);
      }
      for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].kind == TokenKind::kString && commands_.contains(tokens[i].text) && !read.contains(i)) {
          scan.mentions.push_back({{sources[s].file, tokens[i].line}, tokens[i].text});
        }
      }
    }
    return scan;
  }

 private:
  // Each early return leaves `read` untouched, so a command name in a call that cannot be resolved
  // still turns up as a mention.
  void read_call(const Source& source, std::size_t open, std::set<std::size_t>& read, FrontEndScan& scan) const {
    const auto& tokens = source.tokens;
    const auto name = callee(tokens, open);
    if (!name) return;
    const auto invoker = std::find_if(invokers_.begin(), invokers_.end(),
                                      [&](const CommandInvoker& candidate) { return candidate.callee == *name; });
    if (invoker == invokers_.end()) return;
    const std::vector<Range> parts = list_parts(tokens, open);
    if (invoker->name_at >= parts.size()) return;
    const auto [name_begin, name_end] = parts[invoker->name_at];
    // The name must be a single token. `invoke(open ? 'a' : 'b')` has five in that place, so it is
    // no call here, and both strings may be reported as mentions.
    if (name_end != name_begin + 1) return;
    const Token& named = tokens[name_begin];
    std::string command;
    if (named.kind == TokenKind::kString) {
      command = named.text;
    } else if (named.kind == TokenKind::kName && constants_.contains(named.text)) {
      command = constants_.at(named.text);
    } else {
      return;  // a forwarding wrapper: the name comes from its caller
    }
    read.insert(name_begin);
    // Starts as an empty set, meaning the call sends no arguments; a missing value would mean the
    // keys could not be read. The two must stay distinct.
    std::optional<std::set<std::string>> keys = std::set<std::string>();
    if (invoker->arguments_at < parts.size()) keys = argument_keys(tokens, parts[invoker->arguments_at]);
    scan.calls.push_back({{source.file, named.line}, std::move(command), std::move(keys)});
  }

  std::optional<std::set<std::string>> argument_keys(const std::vector<Token>& tokens, Range part) const {
    const auto [begin, end] = part;
    const Token& first = tokens[begin];
    if (end == begin + 1 && first.kind == TokenKind::kName && first.text == "undefined") return std::set<std::string>();
    // The literal has to fill the whole argument. With anything after the closing brace, such as a
    // cast, the partner is not the last token and the keys count as unknown.
    if (is_punct(first, "{") && first.partner == end - 1) return object_keys(tokens, begin);
    if (end > begin + 1 && first.kind == TokenKind::kName && is_punct(tokens[begin + 1], "(") &&
        tokens[begin + 1].partner == end - 1) {
      const auto built = builders_.find(first.text);
      if (built != builders_.end()) return built->second;
    }
    return std::nullopt;
  }

  // Filters the mentions only; read_call() records a call under whatever name it resolves.
  std::set<std::string, std::less<>> commands_;
  // A view of the caller's table, which must live as long as the reader.
  std::span<const CommandInvoker> invokers_;
  std::map<std::string, std::string> constants_;
  std::map<std::string, std::optional<std::set<std::string>>> builders_;
};

bool is_scanned(const std::filesystem::path& path, const std::filesystem::path& relative) {
  const std::string extension = path.extension().string();
  if (extension != ".ts" && extension != ".tsx") return false;
  if (path.filename().string().find(".test.") != std::string::npos) return false;
  // Looks at the path below the scanned folder, so a folder named `test` higher up does not
  // exclude everything. Only a part that is exactly `test` counts, not `tests`.
  return std::none_of(relative.begin(), relative.end(), [](const auto& part) { return part == "test"; });
}

}  // namespace

std::string SourcePlace::text() const { return file + ":" + std::to_string(line); }

FrontEndScan scan_front_end(const std::filesystem::path& sources, std::span<const std::string_view> commands,
                            std::span<const CommandInvoker> invokers) {
  std::vector<std::filesystem::path> files;
  // A folder that cannot be opened throws std::filesystem::filesystem_error here rather than
  // giving an empty scan.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(sources)) {
    if (entry.is_regular_file() && is_scanned(entry.path(), entry.path().lexically_relative(sources))) {
      files.push_back(entry.path());
    }
  }
  // Directory order is unspecified. Sorting makes the results repeatable, and also settles which
  // of two constants or builders of the same name is kept.
  std::sort(files.begin(), files.end());

  std::vector<Source> read;
  std::vector<std::string> unreadable;
  for (const auto& path : files) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string file = path.lexically_relative(sources).generic_string();
    // The temporary string lives to the end of this statement, which is as long as the lexer needs
    // it.
    auto tokens = Lexer(text.str()).run();
    if (!tokens) {
      // Such a source is left out altogether: its constants and builders are also unknown to the
      // calls in other files.
      unreadable.push_back(file);
      continue;
    }
    read.push_back({file, std::move(*tokens)});
  }
  FrontEndScan scan = CallReader(commands, invokers).read(read);
  scan.unreadable = std::move(unreadable);
  return scan;
}

}  // namespace tarvo::desktop::testing
