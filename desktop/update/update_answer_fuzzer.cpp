// Feeds arbitrary bytes to the strict reader of the update check process's
// answer, and to the reader of the update server's feed, both as the answer
// itself and as the feed an answer carries.
//
// An answer reads as a feed no larger than the limit that reads back the same
// from the answer written anew, or fails with a text that is not empty, has a
// bound, and is UTF-8 when the answer is. A feed reads as a release whose
// version is canonical and reads as itself, whose notes, URL and signature are
// UTF-8 texts of the feed, and which reads the same from its own document
// written anew; or is refused with "invalid update feed: ...". Both are the
// same twice, and their time grows with the text, not faster.

#include "common/fuzzing/processor_time.hpp"
#include "common/text/base64.hpp"
#include "common/text/unicode.hpp"
#include "desktop/update/update_check_process.hpp"
#include "desktop/update/update_feed.hpp"
#include "desktop/update/update_version.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

using tarvo::fuzzing::processor_seconds_of;

namespace {

namespace desktop = tarvo::desktop;

// The longest failure an answer may carry (update_check_process.cpp).
constexpr std::size_t kAnswerErrorLimit = 4096;
constexpr std::string_view kMalformedAnswer = "the update check's answer is not one: ";
constexpr std::string_view kInvalidFeed = "invalid update feed: ";

[[noreturn]] void fail(const char* what, std::string_view input, std::string_view detail) {
  std::fprintf(stderr, "%s\ninput: %.*s\n%.*s\n", what, static_cast<int>(std::min<std::size_t>(input.size(), 300)),
               input.data(), static_cast<int>(std::min<std::size_t>(detail.size(), 300)), detail.data());
  std::abort();
}

std::string answer_of(std::string_view feed) {
  return nlohmann::json{{"feed", tarvo::common::base64_encode(feed)}}.dump();
}

bool same_release(const desktop::UpdateRelease& a, const desktop::UpdateRelease& b) {
  return a.version == b.version && a.notes == b.notes && a.feed == b.feed && a.download_url == b.download_url &&
         a.signature == b.signature;
}

void check_feed(std::string_view body) {
  const auto release = desktop::parse_update_feed(body);
  const auto again = desktop::parse_update_feed(body);
  if (release.has_value() != again.has_value() ||
      (release ? !same_release(*release, *again) : release.error() != again.error())) {
    fail("the feed is not read the same twice", body, "");
  }
  if (!release) {
    if (!release.error().starts_with(kInvalidFeed)) fail("a feed refused with no known text", body, release.error());
    if (tarvo::common::is_valid_utf8(body) && !tarvo::common::is_valid_utf8(release.error())) {
      fail("a feed refused in a text not UTF-8", body, release.error());
    }
    if (release.error().size() > body.size() + 4096) fail("a refusal larger than the feed", body, release.error());
    return;
  }
  const auto version = desktop::parse_semantic_version(release->version);
  if (!version || desktop::to_string(*version) != release->version) {
    fail("a release version not canonical", body, release->version);
  }
  const nlohmann::json& offered = release->feed.at("version");
  std::string_view written = offered.get_ref<const std::string&>();
  if (written.starts_with('v')) written.remove_prefix(1);
  if (written != release->version) fail("the release version is not the feed's", body, release->version);
  for (const std::string& text : {release->download_url, release->signature, release->notes.value_or("")}) {
    if (!tarvo::common::is_valid_utf8(text)) fail("a release text not UTF-8", body, text);
    if (text.size() > body.size()) fail("a release text larger than the feed", body, text);
  }
  const nlohmann::json& package = release->feed.at("platforms").at(desktop::kUpdatePlatform);
  if (package.at("url") != release->download_url || package.at("signature") != release->signature) {
    fail("the package is not the feed's", body, "");
  }
  if (desktop::is_newer_release(*release, release->version)) fail("a release newer than itself", body, "");

  const std::string rewritten = release->feed.dump();
  const auto reread = desktop::parse_update_feed(rewritten);
  if (!reread || !same_release(*reread, *release)) fail("the feed written anew reads otherwise", body, rewritten);
}

void check_answer(std::string_view text) {
  const auto read = desktop::read_update_check_answer(text);
  if (desktop::read_update_check_answer(text) != read) fail("the answer is not read the same twice", text, "");
  if (!read) {
    const std::string& error = read.error();
    if (error.empty()) fail("an empty failure", text, "");
    if (tarvo::common::is_valid_utf8(text) && !tarvo::common::is_valid_utf8(error)) {
      fail("a failure not UTF-8", text, error);
    }
    if (!error.starts_with(kMalformedAnswer) && error.size() > kAnswerErrorLimit) {
      fail("a carried failure over its limit", text, error);
    }
    if (error.size() > text.size() + 4096) fail("a failure larger than the answer", text, error);
    return;
  }
  if (read->size() > desktop::kUpdateFeedLimit) fail("a feed over the limit", text, "");
  if (read->size() > text.size()) fail("a feed larger than its answer", text, "");
  const auto again = desktop::read_update_check_answer(answer_of(*read));
  if (!again || *again != *read) fail("the feed written anew reads otherwise", text, "");
  check_feed(*read);
}

std::string repeated(std::string_view text, std::size_t size) {
  std::string out;
  while (out.size() < size) out += text;
  return out;
}

void check_linear(std::string_view input, std::size_t at_least) {
  const std::string little = repeated(input, std::max(at_least, input.size()));
  const std::string large = repeated(little, 16 * little.size());
  const std::string little_answer = answer_of(little);
  const std::string large_answer = answer_of(large);
  const auto work = [](const std::string& text, const std::string& answer) {
    return [&text, &answer] {
      (void)desktop::read_update_check_answer(text);
      (void)desktop::read_update_check_answer(answer);
      (void)desktop::parse_update_feed(text);
    };
  };
  const double t_little = processor_seconds_of(work(little, little_answer), 3);
  const double t_large = processor_seconds_of(work(large, large_answer));
  if (t_large > 64 * t_little + 0.05) {
    fail("time grows faster than the text", input, std::to_string(t_little) + " s, then " + std::to_string(t_large));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  check_linear("[", 1 << 15);
  check_linear("{\"a\":", 1 << 15);
  check_linear("\"\\u00e9", 1 << 15);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_answer(input);
  check_answer(answer_of(input));
  check_feed(input);
  // One input in sixty-four, repeated to 8 KiB and to sixteen times that.
  if (size > 0 && std::hash<std::string_view>()(input) % 64 == 0) check_linear(input, 1 << 13);
  return 0;
}
