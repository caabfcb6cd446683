// The command-policy language from outside, checked by property: word
// splitting agrees with bash's own (for texts without expansions), the
// builtins never crash and leave a refused call's builder as it was,
// prefix rules match deterministically, agree with a plain reference and
// keep matching when words are appended, and the time of splitting and of
// caseless matching grows with the text, not faster.
//
// The first byte picks the options; the rest is lines. The first line (or
// all up to a form feed) is split as a shell text and checked against bash;
// the first line is also a pattern (words, "|" between alternatives), the
// second a command, the third a host and a host_executable name, and the
// lines after it that call's paths.

#include "common/fuzzing/processor_time.hpp"
#include "common/text/unicode.hpp"
#include "execpolicy/builtins.hpp"
#include "execpolicy/caseless_match.hpp"
#include "execpolicy/executable_name.hpp"
#include "execpolicy/shell_words.hpp"

#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

using tarvo::fuzzing::processor_seconds_of;

namespace {

using namespace tarvo::execpolicy;

[[noreturn]] void fail(const char* what, std::string_view text, std::string_view detail) {
  std::fprintf(stderr, "policy fuzzer: %s\n  text: %.*s\n  detail: %.*s\n", what,
               static_cast<int>(std::min<size_t>(text.size(), 400)), text.data(), static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

std::string words_text(const std::optional<std::vector<std::string>>& words) {
  if (!words) return "(nothing)";
  std::string out = "[";
  for (const std::string& word : *words) out += "<" + word + ">";
  return out + "]";
}

// Bytes that would make bash expand, redirect, run or glob something, that
// cannot be passed to it (NUL), or that it uses itself to mark quoting (1
// and 127: it doubles a 1 before an empty quoted word); a text with any of
// them is not asked.
bool shell_can_judge(std::string_view text) {
  return text.size() < 200 &&
         text.find_first_of(std::string_view("$`*?[]~(){}<>|&;!\0\1\177", 21)) == std::string::npos;
}

// The words bash makes of `text` as the elements of an array assignment
// (where a newline separates words instead of ending a command), with
// globbing off and the text handed over in the environment, so nothing in
// it can run. Nothing when bash refuses the syntax.
std::optional<std::vector<std::string>> bash_words(std::string_view text) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) fail("no pipe", text, "");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::string text_variable = "T=" + std::string(text);
  char locale[] = "LC_ALL=C";
  char path[] = "PATH=/nonexistent";
  char* env[] = {text_variable.data(), locale, path, nullptr};
  char bash[] = "/bin/bash";
  char norc[] = "--norc";
  char noprofile[] = "--noprofile";
  char dash_c[] = "-c";
  char script[] = "set -f; eval \"a=($T\"$'\\n'\")\" || exit 3; printf '%s\\0' START \"${a[@]}\"";
  char* argv[] = {bash, norc, noprofile, dash_c, script, nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, "/bin/bash", &actions, nullptr, argv, env);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) fail("bash did not start", text, "");
  std::string output;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(out[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    output.append(buffer, static_cast<size_t>(got));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  constexpr std::string_view kStart("START\0", 6);
  if (!std::string_view(output).starts_with(kStart)) fail("bash printed no start", text, output);
  std::vector<std::string> words;
  size_t start = kStart.size();
  while (start < output.size()) {
    const size_t end = output.find('\0', start);
    if (end == std::string::npos) fail("bash printed an unended word", text, output);
    words.push_back(output.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

void check_split(std::string_view text) {
  const auto words = split_shell_words(text);
  if (words != split_shell_words(text)) fail("splitting is not deterministic", text, "");
  // A text ends where the shell's line ends: with a newline the words are
  // the same, and a trailing backslash joins that newline away.
  const std::string line = std::string(text) + "\n";
  const auto line_words = split_shell_words(line);
  if (words && words != line_words) fail("a final newline changes the words", text, words_text(line_words));
  if (!shell_can_judge(text)) return;
  const auto reference = bash_words(text);
  if (reference != line_words) {
    fail("splitting disagrees with bash", text, words_text(line_words) + " where bash has " + words_text(reference));
  }
}

std::vector<std::string> split_on(std::string_view text, char separator) {
  std::vector<std::string> out;
  for (;;) {
    const size_t end = text.find(separator);
    out.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) return out;
    text.remove_prefix(end + 1);
  }
}

bool reference_prefix(const PrefixPattern& pattern, const std::vector<std::string>& command) {
  if (command.size() < pattern.length()) return false;
  if (!tokens_equal(command[0], pattern.first, pattern.canonical_matching)) return false;
  for (size_t i = 1; i < pattern.length(); ++i) {
    const auto& texts = (*pattern.rest)[i - 1].texts();
    if (std::none_of(texts.begin(), texts.end(),
                     [&](const std::string& t) { return tokens_equal(command[i], t, pattern.canonical_matching); })) {
      return false;
    }
  }
  return true;
}

bool ascii_only(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// NFD(fold(NFD(text))) of the whole text at once, in UTF-16; nothing for
// bytes that are not UTF-8.
std::optional<std::u16string> whole_caseless_form(std::string_view text) {
  const auto run = [](auto call) -> std::optional<std::u16string> {
    std::u16string out(16, u'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
      UErrorCode status = U_ZERO_ERROR;
      const int32_t length = call(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &status);
      if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<size_t>(length), u'\0');
        continue;
      }
      if (U_FAILURE(status)) return std::nullopt;
      out.resize(static_cast<size_t>(length));
      return out;
    }
    return std::nullopt;
  };
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
  const auto utf16 = run([&](UChar* dest, int32_t capacity, UErrorCode* error) {
    int32_t length = 0;
    u_strFromUTF8(dest, capacity, &length, text.data(), static_cast<int32_t>(text.size()), error);
    return length;
  });
  if (!utf16) return std::nullopt;
  const auto normalize = [&](const std::u16string& in) {
    return run([&](UChar* dest, int32_t capacity, UErrorCode* error) {
      return unorm2_normalize(nfd, reinterpret_cast<const UChar*>(in.data()), static_cast<int32_t>(in.size()), dest,
                              capacity, error);
    });
  };
  const auto decomposed = normalize(*utf16);
  if (!decomposed) return std::nullopt;
  const auto folded = run([&](UChar* dest, int32_t capacity, UErrorCode* error) {
    return u_strFoldCase(dest, capacity, reinterpret_cast<const UChar*>(decomposed->data()),
                         static_cast<int32_t>(decomposed->size()), U_FOLD_CASE_DEFAULT, error);
  });
  if (!folded) return std::nullopt;
  return normalize(*folded);
}

void check_caseless(std::string_view a, std::string_view b) {
  const bool equal = canonical_caseless_equal(a, b);
  if (a != b && tarvo::common::is_valid_utf8(a) && tarvo::common::is_valid_utf8(b)) {
    const auto form_a = whole_caseless_form(a);
    const auto form_b = whole_caseless_form(b);
    if (form_a && form_b && equal != (*form_a == *form_b)) {
      fail(equal ? "caseless texts meet whose whole forms differ" : "caseless texts of one whole form do not meet", a,
           b);
    }
  }
  if (equal != canonical_caseless_equal(b, a)) fail("caseless matching is not symmetric", a, b);
  if (!canonical_caseless_equal(a, a)) fail("a text does not meet itself", a, "");
  if (ascii_only(a) && ascii_only(b) && equal != (ascii_lower(a) == ascii_lower(b))) {
    fail("caseless matching of ASCII is not lowering", a, b);
  }
}

void check_rules(uint8_t options, std::string_view pattern_line, std::string_view command_line) {
  const auto words = split_shell_words(command_line);
  if (!words || words->empty()) return;
  const std::vector<std::string>& command = *words;
  PrefixRuleArgs args;
  for (const std::string& token : split_on(pattern_line, ' ')) {
    const auto alternatives = split_on(token, '|');
    args.pattern.push_back(alternatives.size() == 1 ? PolicyValue::string(alternatives[0])
                                                    : PolicyValue::list(string_values(alternatives)));
  }
  args.canonical_matching = (options & 2) != 0;
  static const char* const kDecisions[] = {"allow", "prompt", "forbidden", "deny"};
  if ((options & 4) != 0) args.decision = kDecisions[(options >> 3) & 3];
  // The command line as an example too, as a string and as its words.
  args.match = std::vector<PolicyValue>{PolicyValue::string(std::string(command_line))};
  args.not_match = std::vector<PolicyValue>{PolicyValue::list(string_values(command))};
  PolicyBuilder builder;
  if (!prefix_rule(builder, args)) {
    if (!builder.rules_by_program.empty() || !builder.example_checks.empty()) {
      fail("a refused prefix_rule changed the builder", pattern_line, command_line);
    }
    return;
  }
  std::vector<std::string> longer = command;
  longer.push_back("appended");
  longer.insert(longer.end(), command.begin(), command.end());
  for (const auto& [program, rules] : builder.rules_by_program) {
    for (const auto& rule : rules) {
      if (rule->program() != program) fail("a rule filed under another program", pattern_line, program);
      const PrefixRule* prefix = rule_as<PrefixRule>(*rule);
      if (!prefix) fail("a prefix_rule made another kind of rule", pattern_line, "");
      const auto match = rule->matches(command);
      if (match != rule->matches(command)) fail("matching is not deterministic", pattern_line, command_line);
      if (match.has_value() != reference_prefix(prefix->pattern(), command)) {
        fail("matching disagrees with the reference", pattern_line, command_line);
      }
      if (!match) continue;
      const std::vector<std::string> head(command.begin(),
                                          command.begin() + static_cast<std::ptrdiff_t>(prefix->pattern().length()));
      if (match->matched_prefix != head) {
        fail("the matched prefix is not the command's head", pattern_line, command_line);
      }
      const auto longer_match = rule->matches(longer);
      if (!longer_match || longer_match->matched_prefix != head) {
        fail("a prefix stops matching when words are appended", pattern_line, command_line);
      }
    }
  }
}

void check_network(uint8_t options, std::string_view host) {
  static const char* const kProtocols[] = {"http", "https", "socks5_tcp", "socks5_udp", "http-connect", "ftp"};
  PolicyBuilder builder;
  NetworkRuleArgs args{std::string(host), kProtocols[options % 6], (options & 8) ? "deny" : "allow"};
  if (!network_rule(builder, args)) {
    if (!builder.network_rules.empty()) fail("a refused network_rule changed the builder", host, "");
    return;
  }
  if (builder.network_rules.size() != 1) fail("network_rule did not record one rule", host, "");
  const std::string& recorded = builder.network_rules[0].host;
  if (recorded.empty() || recorded.ends_with('.') || recorded.find_first_of("* \t\n/?#") != std::string::npos ||
      recorded != ascii_lower(recorded)) {
    fail("a recorded host is not in its normal form", host, recorded);
  }
}

void check_host_executable(std::string_view name, const std::vector<std::string>& paths) {
  PolicyBuilder builder;
  if (!host_executable(builder, name, string_values(paths))) {
    if (!builder.host_executables.empty()) fail("a refused host_executable changed the builder", name, "");
    return;
  }
  const std::string normalized = normalize_executable_name(name);
  const auto found = builder.host_executables.find(normalized);
  if (builder.host_executables.size() != 1 || found == builder.host_executables.end()) {
    fail("host_executable filed the name under another key", name, normalized);
  }
  const auto& kept = *found->second;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (normalize_executable_name(kept[i].path().filename().native()) != normalized) {
      fail("a kept path names another program", name, kept[i].path().native());
    }
    for (size_t j = 0; j < i; ++j) {
      if (kept[j] == kept[i]) fail("a path is kept twice", name, kept[i].path().native());
    }
  }
}

std::string repeated(std::string_view text, size_t size) {
  std::string out;
  while (out.size() < size) out += text;
  return out;
}

// Eight times the text costs about eight times as much; a quadratic cost
// would take sixty-four times.
template <typename F>
void check_growth(const char* what, std::string_view unit, size_t little_size, F&& work) {
  const std::string little = repeated(unit, little_size);
  const std::string large = repeated(unit, 8 * little.size());
  const double little_time = processor_seconds_of([&] { work(little); }, 2);
  const double large_time = processor_seconds_of([&] { work(large); }, 2);
  if (large_time > 24 * little_time + 0.05) {
    fail(what, unit, std::to_string(little_time) + " s, then " + std::to_string(large_time) + " s");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (const char* unit : {"word ", "'quoted words' ", "\"a \\\" b\" ", "\\ \\\n", "#comment\n", "\"\""}) {
    check_growth("splitting grows faster than the text", unit, 20'000,
                 [](const std::string& text) { (void)split_shell_words(text); });
  }
  // A letter with many marks is one piece of the caseless comparison; folded
  // and marked letters make many.
  for (const char* unit : {"e\xcc\x81\xcc\x96", "\xcc\x81\xcc\x96", "Stra\xc3\x9f" "e ", "\xe1\xba\x9e", "aB"}) {
    check_growth("caseless matching grows faster than the text", unit, 4'000, [](const std::string& text) {
      std::string other = text;
      other.back() = other.back() == 'x' ? 'y' : 'x';
      (void)canonical_caseless_equal(text, other);
      (void)canonical_caseless_equal(text, text + "");
    });
  }
  // Many alternatives in one rule.
  check_growth("matching grows faster than the rule", "alternative|", 4'000, [](const std::string& text) {
    auto alternatives = split_on(text, '|');
    PolicyBuilder builder;
    PrefixRuleArgs args{.pattern = {PolicyValue::string("git"), PolicyValue::list(string_values(alternatives))}};
    args.canonical_matching = true;
    if (!prefix_rule(builder, args)) fail("a rule of many alternatives is refused", "", "");
    (void)builder.rules_by_program.at("git")[0]->matches({"git", "ALTERNATIVE-not"});
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t options = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto lines = split_on(rest, '\n');
  // The shell text may hold newlines: it runs to the first form feed when
  // there is one, else it is the first line.
  const size_t feed = rest.find('\f');
  check_split(feed == std::string_view::npos ? std::string_view(lines[0]) : rest.substr(0, feed));
  if (lines.size() >= 2) {
    const auto pattern = split_on(lines[0], ' ');
    const auto command = split_on(lines[1], ' ');
    for (size_t i = 0; i < std::min<size_t>(pattern.size(), 8); ++i) {
      for (size_t j = 0; j < std::min<size_t>(command.size(), 8); ++j) check_caseless(pattern[i], command[j]);
    }
    check_rules(options, lines[0], lines[1]);
  }
  if (lines.size() >= 3) check_network(options, lines[2]);
  if (lines.size() >= 4) {
    check_host_executable(lines[2], std::vector<std::string>(lines.begin() + 3, lines.end()));
  }
  return 0;
}
