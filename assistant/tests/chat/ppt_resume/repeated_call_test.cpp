// The refusals after a deck turn's re-request: which earlier steps make a
// call a repeat, and that nothing is refused before the first re-request.

#include "assistant/chat/ppt_resume/repeated_call.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tarvo::assistant {
namespace {

using nlohmann::json;

// One log entry in the three-member shape that `refuse_repeated_call` is given: the tool's name,
// its arguments and the summary of its result.
json step(const char* name, json arguments, json summary) {
  return {{"name", name}, {"arguments", std::move(arguments)}, {"result_summary", std::move(summary)}};
}

TEST(RepeatedCall, RefusesWorkTheCheckpointShowsDone) {
  const json failed = {{"error", "boom"}};
  const json wrote = {{"path", "/w/deck.pptx"}};
  const json edit = {{"path", "/w/deck.pptx"}, {"presentation", {{"edits", {{{"slide", 1}}}}}}};
  json other_edit = edit;
  // The two edits share a path and differ only in the slide number. One succeeded and the other
  // failed, so a check that matched on the path alone would wrongly refuse the second.
  other_edit["presentation"]["edits"][0]["slide"] = 2;
  // The first download failed, yet asking for its URL again still counts as a repeat, while an
  // edit counts only once it has succeeded.
  const std::vector<json> log = {
      step("download_image", {{"url", "https://x/a"}, {"path", "/w/a.jpg"}}, failed),
      step("download_image", {{"path", "/w/none"}}, wrote),
      step("edit_presentation", edit, wrote),
      step("edit_presentation", other_edit, failed),
      step("create_presentation", {{"path", "/w/old.pptx"}}, failed),
  };
  const std::vector<json> created = {step("create_presentation", {{"path", "/w/deck.pptx"}}, wrote)};
  struct Case {
    const char* name;
    bool retried;
    const char* tool;
    json arguments;
    std::vector<json> log;
    const char* refusal;  // null: the call runs
  };
  // With `retried` set, `overwrite` true is refused even on an empty log, and a plain create is
  // refused only after a create that succeeded. A download matches on URL text and path extension
  // together: a new folder and file name do not help, but `.png` instead of `.jpg` does. Null
  // arguments count as no URL and no extension, which matches the logged download of `/w/none`.
  const std::vector<Case> cases = {
      {"before a re-request", false, "create_presentation", {{"overwrite", true}}, created, nullptr},
      {"same url and extension", true, "download_image", {{"url", "https://x/a"}, {"path", "/other/b.jpg"}}, log,
       kRepeatedDownload.data()},
      {"another extension", true, "download_image", {{"url", "https://x/a"}, {"path", "/w/a.png"}}, log, nullptr},
      {"url with a trailing slash", true, "download_image", {{"url", "https://x/a/"}, {"path", "/w/a.jpg"}}, log,
       nullptr},
      {"no url either time, no extension", true, "download_image", {{"path", "/w/other"}}, log,
       kRepeatedDownload.data()},
      {"no arguments at all", true, "download_image", nullptr, log, kRepeatedDownload.data()},
      {"edit that succeeded", true, "edit_presentation", edit, log, kRepeatedEdit.data()},
      {"edit that failed", true, "edit_presentation", other_edit, log, nullptr},
      {"overwrite true with no deck", true, "create_presentation", {{"overwrite", true}}, {}, kRepeatedCreate.data()},
      {"overwrite false after a failed create", true, "create_presentation", {{"overwrite", false}}, log, nullptr},
      {"after a created deck", true, "create_presentation", json::object(), created, kRepeatedCreate.data()},
      {"another tool", true, "view_image", {{"path", "/w/deck.pptx"}}, created, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PresentationRetryState state;
    state.retried = c.retried;
    const auto refusal = refuse_repeated_call(state, c.tool, c.arguments, c.log);
    if (c.refusal == nullptr) {
      // `*refusal` is evaluated only when the expectation fails, which is exactly when a value is
      // present.
      EXPECT_FALSE(refusal) << *refusal;
    } else {
      EXPECT_EQ(refusal, c.refusal);
    }
  }
}

TEST(RepeatedCall, PathExtensionsFollowPosixNames) {
  struct Case {
    const char* path;
    std::optional<std::string> extension;
  };
  // Only the last dot of the last path component counts, so `a.tar.gz` gives `gz` and the dot in
  // `/w.d/file` is ignored. A leading dot, the name `..` and an empty name after a trailing slash
  // give no extension.
  const std::vector<Case> cases = {
      {"/w/a.jpg", "jpg"}, {"/w/a.tar.gz", "gz"},  {"/w/.hidden", std::nullopt}, {"/w/a", std::nullopt},
      {"/w/..", std::nullopt}, {"/w/", std::nullopt}, {"a\\b.png", "png"},        {"/w.d/file", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(path_extension(c.path), c.extension) << c.path;
}

}  // namespace
}  // namespace tarvo::assistant
