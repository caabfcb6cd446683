// Suggested questions: only facets shared by enough documents become
// questions, in the order and language the front end shows them, repeats
// that differ in case are dropped, and a broken index is reported rather
// than answered with a partial list.

#include "search/context/suggested_questions.hpp"

#include "search/tests/index_fixture.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::search {
namespace {

using Questions = std::vector<std::string>;

// Each test fills a fresh store with classified files through documents() and then compares the
// complete list of questions with an expected one, so order, wording and length are all checked at
// once. suggest() unwraps the result for the tests that expect success, while the failure test
// calls document_question_suggestions itself to look at the error. The label test at the end needs
// no store and checks the type names on their own.
class SuggestedQuestionsTest : public IndexStoreTest {
 protected:
  void SetUp() override {
    IndexStoreTest::SetUp();
    workspace_ = add_workspace("w");
  }

  // `count` classified files of one type, topic, language and extension.
  void documents(int count, std::string_view doc_type, std::string_view topic, std::string_view language = "en",
                 std::string_view ext = "pdf") {
    for (int i = 0; i < count; ++i) {
      // files_ runs on across calls, so paths stay distinct when a test calls documents() several
      // times.
      const auto file = add_file(workspace_, fmt::format("/w/{}.{}", ++files_, ext));
      auto set_ext = store().connection.execute("UPDATE files SET ext = ?1 WHERE id = ?2", ext, file);
      // A failed ASSERT returns from this helper only; the calling test goes on with fewer
      // documents.
      ASSERT_TRUE(set_ext) << set_ext.error().message();
      auto stored = store().connection.execute(
          "INSERT INTO file_doc_metadata(file_id, model, body_hash, doc_type, description, topic_cluster, "
          "language, is_in_project, keywords_json, raw_json, created_at) "
          "VALUES (?1, 'm', 'h', ?2, 'd', ?3, ?4, 0, '[]', '{}', 0)",
          file, doc_type, topic, language);
      ASSERT_TRUE(stored) << stored.error().message();
    }
  }

  Questions suggest(std::uint64_t limit, std::optional<std::string_view> hint) {
    auto questions = document_question_suggestions(store().connection, limit, hint);
    // EXPECT rather than ASSERT, because ASSERT's bare return does not compile in a function that
    // returns a value. After an error the caller gets an empty list.
    EXPECT_TRUE(questions) << questions.error().message();
    return questions.value_or(Questions{});
  }

  std::int64_t workspace_ = 0;
  int files_ = 0;
};

TEST_F(SuggestedQuestionsTest, AnEmptyIndexStillOffersTheWeeksFiles) {
  EXPECT_EQ(suggest(8, std::nullopt), Questions{"Files added this week"});
  // A limit of 0 still yields one question.
  EXPECT_EQ(suggest(0, "zh"), Questions{"这周新增的文件"});
}

TEST_F(SuggestedQuestionsTest, CommonFacetsBecomeQuestionsInTheChosenLanguage) {
  // Counts are all distinct where order matters, so no tie decides it.
  documents(5, "office_doc", "machine_learning-basics", "en", "PDF");
  // "Travel" (4) and "travel" (3) are counted apart: merged they would make 7 and come before the
  // 5 of machine learning basics. The smaller spelling is then dropped as a repeat.
  documents(4, "stats", "Travel", "en", "pdf");
  documents(3, "legal", "travel", "zh", "docx");
  // Two documents are too few for "tiny" to become a question.
  documents(2, "research", "tiny", "zh", "docx");
  // "other" ends up with 6 documents, more than any other type, yet neither it nor a blank topic
  // appears in the expected lists.
  documents(3, "other", " \t", "zh", "pdf");
  documents(3, "other", "", "zh", "docx");

  // One extension is offered: pdf has 12 files when "PDF" (5) and "pdf" (4 + 3) count together,
  // against 8 for docx.
  const Questions english = {"Find files about machine learning basics",
                             "Find files about Travel",
                             "What office documents do I have?",
                             "What stats / spreadsheets do I have?",
                             "My recent pdf files",
                             "Files added this week",
                             "Where is my latest office documents?"};
  const Questions chinese = {"找出machine learning basics相关的文件",
                             "找出Travel相关的文件",
                             "我有哪些办公文档？",
                             "我有哪些统计数据？",
                             "最近的 pdf 文件",
                             "这周新增的文件",
                             "我最近一份办公文档在哪里？"};
  struct Case {
    // No hint leaves the choice to the documents' languages, whereas an empty hint counts as given
    // and selects English despite the Chinese majority. "ZH" does too, so case matters.
    std::optional<std::string_view> hint;
    std::uint64_t limit;
    Questions expected;
  };
  const Case cases[] = {
      // Most documents are in Chinese (11 of 20).
      {std::nullopt, 20, chinese},
      {"zh-CN", 20, chinese},
      {"en", 20, english},
      {"ZH", 20, english},
      {"z", 20, english},
      {"", 20, english},
      {"en", 2, Questions(english.begin(), english.begin() + 2)},
      {"zh", 0, Questions(chinese.begin(), chinese.begin() + 1)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(suggest(c.limit, c.hint), c.expected) << c.hint.value_or("(none)") << " " << c.limit;
  }
}

TEST_F(SuggestedQuestionsTest, AFailingCountIsReportedNotAnsweredInPart) {
  // Must run before the rename, since documents() itself writes to files.
  documents(3, "legal", "contracts");
  // The metadata table stays in place, so only statements that name files fail.
  exec("ALTER TABLE files RENAME TO files_moved");
  auto questions = document_question_suggestions(store().connection, 8, "en");
  ASSERT_FALSE(questions);
  EXPECT_NE(questions.error().message().find("no such table: files"), std::string::npos)
      << questions.error().message();
}

TEST(DocTypeLabel, KnownTypesHaveLabelsOthersReadWithSpaces) {
  struct Case {
    const char* doc_type;
    const char* english;
    const char* chinese;
  };
  // Unknown types read the same in both languages, with underscores turned into spaces. Case and
  // trailing blanks are kept, so "Legal" and "legal " come back unchanged.
  const Case cases[] = {
      {"banking", "bills & statements", "账单"},
      {"course_material", "course materials", "课程资料"},
      {"game", "game files", "游戏相关"},
      {"quarterly_report", "quarterly report", "quarterly report"},
      {"Legal", "Legal", "Legal"},
      {"legal ", "legal ", "legal "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(doc_type_label(c.doc_type, false), c.english) << c.doc_type;
    EXPECT_EQ(doc_type_label(c.doc_type, true), c.chinese) << c.doc_type;
  }
}

}  // namespace
}  // namespace tarvo::search
