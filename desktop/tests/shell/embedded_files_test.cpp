/*
 * Checks how embedded web files are looked up, expanded and answered as web responses. A Table
 * compresses sample contents with Brotli and owns the bytes, while EmbeddedFiles is built over a
 * span of its entries, with the table kept alive beside it. The tests then take two routes:
 * lookup() wants an exact key and gives the expanded text or nothing, while answer_request() drops
 * query and fragment, tries page names, falls back to /index.html and adds the type and, on pages,
 * the policy.
 */
#include "desktop/shell/embedded_files.hpp"

#include "common/text/base64.hpp"
#include "common/crypto/sha256.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::desktop {
namespace {

// Has no script-src of its own, so a test can see the whole script directive that is appended to
// it.
constexpr std::string_view kPolicy = "default-src 'self'; connect-src 'self' ipc:";
constexpr std::string_view kIndex = "<!doctype html><html><body><div id=\"root\"></div></body></html>";

// A table of files compressed with the real encoder, as the build makes it.
class Table {
 public:
  // Stores key and compressed bytes first, then records an entry that points at the stored copies.
  // The last field is the uncompressed length, which the lookup compares with what really comes
  // out.
  void add(std::string key, std::string content) {
    std::string& stored_key = keys_.emplace_back(std::move(key));
    std::vector<uint8_t>& compressed = compressed_.emplace_back(BrotliEncoderMaxCompressedSize(content.size()) + 16);
    // In and out value: the encoder reads the buffer's capacity from it and writes back the number
    // of bytes produced.
    size_t size = compressed.size();
    const bool ok = BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                          content.size(), reinterpret_cast<const uint8_t*>(content.data()), &size,
                                          compressed.data()) == BROTLI_TRUE;
    EXPECT_TRUE(ok);
    // Shrinking a vector does not reallocate, and the pointer for the entry is taken afterwards,
    // so it matches the final buffer and size.
    compressed.resize(size);
    files_.push_back({stored_key, compressed.data(), compressed.size(), content.size()});
  }
  // A file whose recorded size is wrong.
  void add_misrecorded(std::string key, std::string content, size_t recorded) {
    // The data stays a valid Brotli stream; just the length noted in the entry added last is
    // replaced.
    add(std::move(key), std::move(content));
    files_.back().expanded_size = recorded;
  }

  std::span<const embedded_data::RawFile> files() const { return files_; }

 private:
  // A deque keeps its elements in place when it grows. In a vector a short key, stored inside the
  // string object itself, would move on reallocation and leave earlier entries pointing at freed
  // memory.
  std::deque<std::string> keys_;
  std::deque<std::vector<uint8_t>> compressed_;
  std::vector<embedded_data::RawFile> files_;
};

// Compresses well but is not trivial: a script of some size.
std::string script_text() {
  // 2000 lines, the last being "export const value1999 = 13993;", so expansion is tested on more
  // than a few bytes.
  std::string text;
  for (int i = 0; i < 2000; ++i)
    text += "export const value" + std::to_string(i) + " = " + std::to_string(i * 7) + ";\n";
  return text;
}

// Element addresses survive moving the table, so its views stay valid.
Table fixture_table(const std::string& script) {
  Table table;
  table.add("/index.html", std::string(kIndex));
  table.add("/assets/x.js", script);
  table.add("/assets/x.css", "body{margin:0}");
  // The length is given because the content holds a zero byte: without it the string would end
  // after the four letters of "wOF2".
  table.add("/assets/font.woff2", std::string("wOF2\0\1", 6));
  table.add("/assets/font.woff", "wOFF");
  table.add("/assets/font.ttf", "ttf");
  table.add("/help.html", "<p>help</p>");
  table.add("/guide/index.html", "<p>guide</p>");
  // One entry expands to less than recorded (3 bytes against 10), the next to more (8 against 4),
  // so both directions of a mismatch are covered.
  table.add_misrecorded("/assets/short.js", "abc", 10);
  table.add_misrecorded("/assets/long.js", "abcdefgh", 4);
  return table;
}

// Members are initialised in declaration order, so script_, table_ and hashes_ must stay above
// files_, which is built from them. Destruction runs in reverse, so the table outlives its reader.
class EmbeddedFilesTest : public ::testing::Test {
 protected:
  const std::string script_ = script_text();
  const Table table_ = fixture_table(script_);
  const std::vector<std::string> hashes_{script_hash_source("bridge();"), script_hash_source("label();")};
  const EmbeddedFiles files_{table_.files(), hashes_};
};

TEST(ScriptHashSource, IsTheBase64Sha256InAPolicySource) {
  const std::string source = script_hash_source("alert(1)");
  EXPECT_EQ(source, "'sha256-" + common::base64_encode(common::sha256("alert(1)")) + "'");
  // The 32 byte digest becomes 44 base64 characters with padding; "sha256-" adds 7 and the two
  // quotes 2, giving 53.
  EXPECT_EQ(source.size(), 53u);
}

TEST_F(EmbeddedFilesTest, LookupIsByExactKeyAndExpands) {
  // Eight good entries and the two misrecorded ones: a wrong size does not drop an entry from the
  // table, it shows when the entry is read.
  EXPECT_EQ(files_.size(), 10u);
  EXPECT_EQ(files_.lookup("/assets/x.js"), script_);
  EXPECT_EQ(files_.lookup("/index.html"), std::string(kIndex));
  // Letter case, a lost leading slash, an added trailing slash, a query and the empty key each
  // miss, since lookup() does no clean-up of its own.
  for (const char* missing : {"/assets/X.js", "assets/x.js", "/assets/x.js/", "/index.html?window=main", ""}) {
    EXPECT_EQ(files_.lookup(missing), std::nullopt) << missing;
  }
}

TEST_F(EmbeddedFilesTest, ContentThatDoesNotExpandToItsRecordedSizeIsRefused) {
  EXPECT_EQ(files_.lookup("/assets/short.js"), std::nullopt);
  EXPECT_EQ(files_.lookup("/assets/long.js"), std::nullopt);
  // The key exists but its content is refused, so the answer is an error with no body and not the
  // entry page that an unknown path would get.
  const auto response = files_.answer_request("/assets/long.js", kPolicy);
  EXPECT_EQ(response.status, 500);
  EXPECT_TRUE(response.body.empty());
}

TEST_F(EmbeddedFilesTest, RequestsFallBackToTheEntryPage) {
  struct Case {
    const char* path;
    std::string body;
  };
  // "/help" finds /help.html and "/guide" finds /guide/index.html; what matches nothing gets the
  // entry page with status 200, even a missing script, whose type is then text/html.
  const Case cases[] = {
      {"/index.html", std::string(kIndex)},
      {"/index.html?window=spotlight", std::string(kIndex)},
      {"/index.html?window=memory-qa&conversation=7#top", std::string(kIndex)},
      {"/settings", std::string(kIndex)},
      {"/", std::string(kIndex)},
      {"/help", "<p>help</p>"},
      {"/guide", "<p>guide</p>"},
      {"/assets/missing.js", std::string(kIndex)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto response = files_.answer_request(c.path, kPolicy);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.mime, "text/html");
    EXPECT_EQ(response.body, c.body);
  }
}

// The query is the page's: it never becomes part of the key, so a file is
// found with any query and a query never picks another file.
TEST_F(EmbeddedFilesTest, TheQueryNeverReachesTheLookup) {
  for (const char* path : {"/assets/x.js?v=1", "/assets/x.js#frag", "/assets/x.js?/index.html"}) {
    SCOPED_TRACE(path);
    const auto response = files_.answer_request(path, kPolicy);
    EXPECT_EQ(response.mime, "text/javascript");
    EXPECT_EQ(response.body, script_);
  }
  // No file matches /settings, so the entry page is sent although the query names a file that
  // exists.
  EXPECT_EQ(files_.answer_request("/settings?x=/assets/x.js", kPolicy).body, kIndex);
}

TEST_F(EmbeddedFilesTest, TypesByExtensionAndThePolicyOnlyOnPages) {
  struct Case {
    const char* path;
    const char* mime;
    bool policy;
  };
  const Case cases[] = {
      {"/index.html", "text/html", true},        {"/assets/x.js", "text/javascript", false},
      {"/assets/x.css", "text/css", false},      {"/assets/font.woff2", "font/woff2", false},
      {"/assets/font.woff", "font/woff", false}, {"/assets/font.ttf", "font/ttf", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto response = files_.answer_request(c.path, kPolicy);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.mime, c.mime);
    size_t policies = 0;
    // Adds one for each matching header, so a policy sent twice fails as well as one left out.
    for (const auto& [name, value] : response.headers) policies += name == kContentSecurityPolicyHeader;
    EXPECT_EQ(policies, c.policy ? 1u : 0u);
  }
  // The zero byte inside the font has to come through, so the body is compared by full length.
  EXPECT_EQ(files_.answer_request("/assets/font.woff2", kPolicy).body, std::string("wOF2\0\1", 6));
}

TEST_F(EmbeddedFilesTest, ThePagePolicyAddsTheScriptHashesToTheScriptSources) {
  const auto response = files_.answer_request("/index.html", kPolicy);
  ASSERT_EQ(response.headers.size(), 1u);
  EXPECT_EQ(response.headers[0].first, "Content-Security-Policy");
  // The directive goes at the end of the given policy, with 'self' first and then the hashes in
  // the order the constructor received them.
  EXPECT_EQ(response.headers[0].second, std::string(kPolicy) + "; script-src 'self' " + hashes_[0] + " " + hashes_[1]);
}

TEST(EmbeddedFiles, APagesOwnHashesFollowTheScriptHashes) {
  Table table;
  table.add("/index.html", std::string(kIndex));
  table.add("/other.html", "<p>other</p>");
  // The third argument ties extra hashes to one page key: /other.html gets the shared hash and
  // then its own, while /index.html gets the shared one alone.
  const EmbeddedFiles files(table.files(), {"'sha256-shell'"}, {{"/other.html", {"'sha256-inline'"}}});
  EXPECT_EQ(files.answer_request("/other.html", kPolicy).headers.at(0).second,
            std::string(kPolicy) + "; script-src 'self' 'sha256-shell' 'sha256-inline'");
  EXPECT_EQ(files.answer_request("/index.html", kPolicy).headers.at(0).second,
            std::string(kPolicy) + "; script-src 'self' 'sha256-shell'");
}

TEST(EmbeddedFiles, ATableWithoutAnEntryPageAnswersNotFound) {
  Table table;
  table.add("/assets/x.js", "x");
  const EmbeddedFiles files(table.files(), {});
  // The fallback itself needs /index.html, so without it an unknown path ends in 404, while files
  // that are present are still served.
  EXPECT_EQ(files.answer_request("/settings", kPolicy).status, 404);
  EXPECT_EQ(files.answer_request("/assets/x.js", kPolicy).status, 200);
}

}  // namespace
}  // namespace tarvo::desktop
