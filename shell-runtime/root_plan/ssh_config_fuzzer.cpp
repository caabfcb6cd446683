// Feeds arbitrary bytes to the reader of the user's SSH configuration, its
// text layer only (the Include patterns are not expanded on this machine's
// disk). The first byte picks the check (its value modulo 8):
//   0-2: the words of a line are well-formed and non-empty, and the same
//        words written back with quotes and escapes split into themselves;
//   3-6: the lines are the text's pieces between line feeds as ssh reads
//        them; every path the text yields is absolute and one the text
//        named, an Include only from an Include line, a keyword path only
//        from a line of a keyword that names one; there are no more of them
//        than words;
//   7:   the time of reading grows with the text, not faster.
// Every check also reads twice and expects the same.

#include "common/fuzzing/processor_time.hpp"
#include "common/text/ascii.hpp"
#include "common/text/unicode.hpp"
#include "shell-runtime/root_plan/ssh_config_dependencies.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

using tarvo::fuzzing::processor_seconds_of;

namespace {

namespace fs = std::filesystem;
using tarvo::shell_runtime::split_ssh_config_words;
using tarvo::shell_runtime::ssh_config_references;

const fs::path kHome = "/home/u";
const fs::path kSshDir = "/home/u/.ssh";
// What ssh strips from the end of a line.
constexpr std::string_view kLineEnd = " \t\r\f";

[[noreturn]] void fail(const char* what, std::string_view text, std::string_view detail = {}) {
  std::fprintf(stderr, "%s\ntext: %.*s\n%.*s\n", what, static_cast<int>(std::min<std::size_t>(text.size(), 300)),
               text.data(), static_cast<int>(std::min<std::size_t>(detail.size(), 300)), detail.data());
  std::abort();
}

// One word in double quotes: inside them only a quote or a backslash needs
// its backslash.
std::string quoted(const std::string& word) {
  std::string out = "\"";
  for (const char c : word) {
    if (c == '"' || c == '\'' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

void check_words(std::string_view line) {
  const auto words = split_ssh_config_words(line);
  if (split_ssh_config_words(line) != words) fail("splitting is not deterministic", line);
  std::string written;
  for (const auto& word : words) {
    if (word.empty()) fail("an empty word", line);
    if (!tarvo::common::is_valid_utf8(word)) fail("a word that is not UTF-8", line, word);
    if (!written.empty()) written.push_back(' ');
    written += quoted(word);
  }
  if (split_ssh_config_words(written) != words) fail("quoted words do not split back into themselves", line, written);
}

// The lines are the text's pieces between line feeds, in order, each cut at
// its first NUL and without the white space ssh strips from a line's end.
void check_lines(std::string_view text) {
  const auto lines = tarvo::shell_runtime::ssh_config_lines(text);
  std::size_t start = 0;
  for (const auto line : lines) {
    if (start >= text.size()) fail("a line past the end of the text", text);
    const auto end = std::min(text.find('\n', start), text.size());
    const std::string_view piece = text.substr(start, end - start);
    if (!piece.starts_with(line)) fail("a line that is not the start of its piece of the text", text, line);
    if (line.find('\0') != std::string_view::npos) fail("a line that holds a NUL", text, line);
    if (!line.empty() && kLineEnd.find(line.back()) != std::string_view::npos) {
      fail("a line that ends in white space", text, line);
    }
    // What is dropped: white space, then from a NUL on.
    std::string_view dropped = piece.substr(line.size());
    dropped.remove_prefix(std::min(dropped.find_first_not_of(kLineEnd), dropped.size()));
    if (!dropped.empty() && dropped.front() != '\0') fail("a line that drops more than its end", text, dropped);
    start = end + 1;
  }
  if (start < text.size()) fail("text left after the last line", text);
}

bool names_a_path(const std::string& keyword) {
  static const std::set<std::string> kKeywords = {"identityfile",    "identityagent",      "certificatefile",
                                                  "controlpath",     "revokedhostkeys",    "userknownhostsfile",
                                                  "globalknownhostsfile"};
  return kKeywords.contains(keyword);
}

// What the text may yield: each word of a line, also without what precedes
// its first "=" or without a leading "=" ("Key=value", "Key =value"),
// resolved as an Include's argument on an Include line and as a keyword's on
// the lines of path keywords.
using Possible = std::set<std::pair<bool, std::string>>;

Possible possible_references(std::string_view text, std::size_t& words) {
  Possible seen;
  Possible possible;
  for (auto line : tarvo::shell_runtime::ssh_config_lines(text)) {
    const auto split = split_ssh_config_words(line);
    words += split.size();
    if (split.empty()) continue;
    const std::string keyword = tarvo::common::ascii_lower(split.front().substr(0, split.front().find('=')));
    const bool include = keyword == "include";
    if (!include && !names_a_path(keyword)) continue;
    for (const auto& word : split) {
      std::vector<std::string> arguments = {word, word.substr(1)};
      if (const auto equals = word.find('='); equals != std::string::npos) arguments.push_back(word.substr(equals + 1));
      for (const auto& argument : arguments) {
        if (!seen.insert({include, argument}).second) continue;
        const auto base = include ? std::optional<fs::path>(kSshDir) : std::nullopt;
        if (auto path = tarvo::shell_runtime::resolve_ssh_config_path(argument, kHome, base)) {
          possible.insert({include, path->string()});
        }
      }
    }
  }
  return possible;
}

void check_references(std::string_view text) {
  const auto references = ssh_config_references(text, kHome, kSshDir);
  if (ssh_config_references(text, kHome, kSshDir) != references) fail("reading is not deterministic", text);
  if (!tarvo::common::is_valid_utf8(text)) {
    if (!references.empty()) fail("a text that is not UTF-8 yields paths", text);
    return;
  }
  check_lines(text);
  std::size_t words = 0;
  const auto possible = possible_references(text, words);
  if (references.size() > words) fail("more paths than words", text);
  for (const auto& reference : references) {
    if (!reference.path.is_absolute()) fail("a relative path", text, reference.path.string());
    if (!possible.contains({reference.include, reference.path.string()})) fail("a path the text did not name", text, reference.path.string());
  }
}

std::string repeated(std::string_view text, std::size_t size) {
  std::string out;
  out.reserve(size + text.size() + 1);
  while (out.size() < size) {
    out += text;
    out.push_back('\n');
  }
  return out;
}

// Sixteen times the text is read in about sixteen times as long (a
// quadratic cost would take 256 times).
void check_scaling(std::string_view text) {
  const std::string little = repeated(text, 4 << 10);
  const std::string large = repeated(text, 16 * little.size());
  const double little_seconds = processor_seconds_of([&] { (void)ssh_config_references(little, kHome, kSshDir); }, 2);
  const double large_seconds = processor_seconds_of([&] { (void)ssh_config_references(large, kHome, kSshDir); }, 2);
  if (large_seconds > 64 * little_seconds + 0.02) {
    fail("reading grows faster than the text", text,
         std::to_string(little_seconds) + " s, then " + std::to_string(large_seconds) + " s");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The timing check reads about a hundred times the input: one input in
  // eight.
  const int check = data[0] % 8;
  if (check < 3) {
    check_words(text);
  } else if (check < 7) {
    check_references(text);
  } else {
    check_scaling(text);
  }
  return 0;
}
