/*
 * Moves a text payload through environment variables by cutting it into numbered chunks and
 * joining them again. The writer validates first, then replaces the transport variables in the
 * given map with the chunks, their count and the total length in bytes. The reader picks those
 * variables out of a list of entries, brings their names to one spelling, and accepts the payload
 * only if count, length and chunk numbers all agree. Both sides recognise a variable by the same
 * prefix test and share the limits from the header. A snapshot of the process environment, taken
 * on first use, serves as the reader's source.
 */
#include "shell-runtime/runner/launch_payload_env.hpp"

#include "common/text/unicode.hpp"

#include <fmt/format.h>

#include <charconv>

extern char** environ;

namespace tarvo::shell_runtime {
namespace {

// Touches ASCII letters only, so the result depends on no locale and bytes of multi-byte
// characters pass unchanged.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool equal_ignoring_case(std::string_view first, std::string_view second) {
  if (first.size() != second.size()) return false;
  for (size_t i = 0; i < first.size(); ++i) {
    if (upper(first[i]) != upper(second[i])) return false;
  }
  return true;
}

// An optional "+" and ASCII digits, as the reader of the other side parses
// an unsigned number, with its texts.
tl::expected<uint64_t, std::string> parse_count(std::string_view text) {
  if (text.empty()) return tl::unexpected(std::string("cannot parse integer from empty string"));
  // std::from_chars does not accept a leading "+", so it is removed here. One sign at most is
  // allowed: "+" alone leaves no digits, and "++5" fails in the loop below.
  std::string_view digits = text[0] == '+' ? text.substr(1) : text;
  if (digits.empty()) return tl::unexpected(std::string("invalid digit found in string"));
  for (const char c : digits) {
    if (c < '0' || c > '9') return tl::unexpected(std::string("invalid digit found in string"));
  }
  uint64_t value = 0;
  const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The text is known to be all digits by now, so overflow is the one error left, for example
  // 18446744073709551616, which is 2^64.
  if (result.ec == std::errc::result_out_of_range) return tl::unexpected(std::string("number too large to fit in target type"));
  return value;
}

}  // namespace

bool is_launch_chunk_var(std::string_view name) {
  return name.size() >= kLaunchChunkPrefix.size() &&
         equal_ignoring_case(name.substr(0, kLaunchChunkPrefix.size()), kLaunchChunkPrefix);
}

// The name must already have passed is_launch_chunk_var; with a name shorter than the prefix,
// substr would throw. The part after the prefix keeps its spelling, so "01" and "1" remain
// different keys.
tl::expected<std::string, std::string> canonical_launch_chunk_key(std::string_view name) {
  if (equal_ignoring_case(name, kLaunchChunkCount)) return std::string(kLaunchChunkCount);
  if (equal_ignoring_case(name, kLaunchPayloadBytes)) return std::string(kLaunchPayloadBytes);
  if (!common::is_valid_utf8(name)) return tl::unexpected(std::string("non-Unicode sandbox launch environment key"));
  return std::string(kLaunchChunkPrefix) + std::string(name.substr(kLaunchChunkPrefix.size()));
}

tl::expected<void, std::string> split_launch_payload_env(std::string_view payload,
                                                         std::map<std::string, std::string>& env) {
  if (payload.empty() || payload.size() > kMaxLaunchPayload) {
    return tl::unexpected(fmt::format("sandbox launch payload must contain 1..={} bytes", kMaxLaunchPayload));
  }
  if (payload.find('\0') != std::string_view::npos) return tl::unexpected(std::string("sandbox launch payload contains a NUL"));
  // The cuts fall between characters, which only well-formed UTF-8 shows,
  // and the reader refuses any other value.
  if (!common::is_valid_utf8(payload)) return tl::unexpected(std::string("sandbox launch payload is not UTF-8"));
  std::vector<std::string_view> chunks;
  for (size_t start = 0; start < payload.size();) {
    // Steps back while the byte at the cut is a UTF-8 continuation byte (10xxxxxx). If a
    // three-byte character fills bytes 16382 to 16384, the cut moves from 16384 to 16382 and the
    // character starts the next chunk. Valid UTF-8 limits this to three steps, so each chunk makes
    // progress.
    size_t end = std::min(start + kMaxLaunchChunk, payload.size());
    while (end < payload.size() && (static_cast<unsigned char>(payload[end]) & 0xC0) == 0x80) --end;
    chunks.push_back(payload.substr(start, end - start));
    start = end;
  }
  // A full payload of 16777216 bytes needs 1024 chunks of 16384. Cuts that move back by up to
  // three bytes add at most one more, which fits the limit of 1025. The three constants have to be
  // changed together.
  if (chunks.size() > kMaxLaunchChunks) return tl::unexpected(std::string("sandbox launch payload has too many chunks"));
  // The refusals all lie above this point, which is what leaves env unchanged on failure. Old
  // variables must go in whatever case they were written, since a leftover chunk would make the
  // reader's total wrong.
  std::erase_if(env, [](const auto& entry) { return is_launch_chunk_var(entry.first); });
  env[std::string(kLaunchChunkCount)] = std::to_string(chunks.size());
  env[std::string(kLaunchPayloadBytes)] = std::to_string(payload.size());
  for (size_t i = 0; i < chunks.size(); ++i) env[std::string(kLaunchChunkPrefix) + std::to_string(i)] = std::string(chunks[i]);
  return {};
}

tl::expected<std::string, std::string> read_launch_payload_env(const std::vector<std::string>& environment) {
  // The values are views into the strings of environment, so they hold only during this call; the
  // payload returned is a copy.
  std::map<std::string, std::string_view> collected;
  for (const std::string& entry : environment) {
    const size_t equals = entry.find('=');
    // Without "=" the position is npos, so the whole entry becomes the name and the value is
    // empty.
    const std::string_view name = std::string_view(entry).substr(0, equals);
    if (!is_launch_chunk_var(name)) continue;
    const std::string_view value = equals == std::string::npos ? std::string_view() : std::string_view(entry).substr(equals + 1);
    auto key = canonical_launch_chunk_key(name);
    if (!key) return tl::unexpected(key.error());
    if (!common::is_valid_utf8(value)) return tl::unexpected(std::string("non-Unicode sandbox launch environment value"));
    // The size is tested before the insertion, so up to 1027 entries fit: 1025 chunks, the count
    // and the length.
    if (collected.size() > kMaxLaunchChunks + 1 || key->size() > 53 || value.size() > kMaxLaunchChunk) {
      return tl::unexpected(std::string("oversized sandbox launch environment"));
    }
    // Names that differ only in the case of the prefix meet in one key here. They are refused
    // rather than letting the order of the entries decide which one wins.
    if (!collected.emplace(std::move(*key), value).second) {
      return tl::unexpected(std::string("duplicate sandbox launch environment variables"));
    }
  }
  const auto count_text = collected.find(std::string(kLaunchChunkCount));
  if (count_text == collected.end()) return tl::unexpected(std::string("missing sandbox launch chunk count"));
  auto count = parse_count(count_text->second);
  if (!count) return tl::unexpected(count.error());
  const auto length_text = collected.find(std::string(kLaunchPayloadBytes));
  if (length_text == collected.end()) return tl::unexpected(std::string("missing sandbox launch payload length"));
  auto length = parse_count(length_text->second);
  if (!length) return tl::unexpected(length.error());
  // These bounds keep the sum count + 2 from wrapping and cap the memory reserved below. A length
  // of 0 gets past them but fails at the first chunk, which may not be empty.
  if (*count == 0 || *count > kMaxLaunchChunks || *length > kMaxLaunchPayload) {
    return tl::unexpected(std::string("invalid sandbox launch payload size"));
  }
  // Together with the lookup of each number from 0 to count - 1, this rules out strays: a count of
  // 2 means exactly four variables.
  if (collected.size() != *count + 2) return tl::unexpected(std::string("unexpected sandbox launch environment variables"));
  std::string payload;
  payload.reserve(*length);
  for (uint64_t i = 0; i < *count; ++i) {
    // Chunks are looked up by number because the map sorts its keys as text, where "10" comes
    // before "2".
    const auto chunk = collected.find(std::string(kLaunchChunkPrefix) + std::to_string(i));
    if (chunk == collected.end()) return tl::unexpected(std::string("missing sandbox launch chunk"));
    if (chunk->second.empty()) return tl::unexpected(std::string("invalid sandbox launch chunk size"));
    if (payload.size() + chunk->second.size() > *length) {
      return tl::unexpected(std::string("sandbox launch payload length mismatch"));
    }
    payload += chunk->second;
  }
  // Too much data has been refused inside the loop, so a difference here means that the chunks
  // fall short of the stated length.
  if (payload.size() != *length) return tl::unexpected(std::string("sandbox launch payload length mismatch"));
  return payload;
}

const std::vector<std::string>& startup_environment() {
  // A function-local static is initialised once, even with several threads calling. The strings
  // are copied, so later changes to the process environment do not reach the snapshot.
  static const std::vector<std::string> snapshot = [] {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
    return entries;
  }();
  return snapshot;
}

std::vector<std::string> startup_launch_chunk_names() {
  std::vector<std::string> names;
  for (const std::string& entry : startup_environment()) {
    // Returns the name as it is spelled in the environment, not its canonical key, so that it can
    // be matched against the real variable.
    const std::string name = entry.substr(0, entry.find('='));
    if (is_launch_chunk_var(name)) names.push_back(name);
  }
  return names;
}

}  // namespace tarvo::shell_runtime
