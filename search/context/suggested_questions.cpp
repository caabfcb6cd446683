// Suggested questions: three grouped counts over the classified documents
// and the file index, turned into question texts and stripped of repeats.

#include "search/context/suggested_questions.hpp"

#include "common/try.hpp"
#include "common/text/unicode.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>
#include <utility>

namespace tarvo::search {

namespace {

// Each template's "{}" takes the topic, the type label or the extension.
struct QuestionTexts {
  std::string_view topic;
  std::string_view doc_type;
  std::string_view extension;
  // The only text without a placeholder, so it is added as it stands rather than through fill().
  std::string_view this_week;
  std::string_view latest;
};

constexpr QuestionTexts kEnglish{
    .topic = "Find files about {}",
    .doc_type = "What {} do I have?",
    .extension = "My recent {} files",
    .this_week = "Files added this week",
    .latest = "Where is my latest {}?",
};

constexpr QuestionTexts kChinese{
    .topic = "找出{}相关的文件",
    .doc_type = "我有哪些{}？",
    .extension = "最近的 {} 文件",
    .this_week = "这周新增的文件",
    .latest = "我最近一份{}在哪里？",
};

struct DocTypeLabel {
  std::string_view doc_type;
  std::string_view english;
  std::string_view chinese;
};

// The size is written out, so a new row needs it raised as well. The first field is matched
// exactly against the stored doc_type; a type with no row still gets a question, worded by the
// fallback in doc_type_label().
constexpr std::array<DocTypeLabel, 10> kDocTypeLabels = {{
    {"course_material", "course materials", "课程资料"},
    {"office_doc", "office documents", "办公文档"},
    {"stats", "stats / spreadsheets", "统计数据"},
    {"project", "project files", "项目文件"},
    {"credentials", "credentials", "账号密码"},
    {"banking", "bills & statements", "账单"},
    {"legal", "legal documents", "法律文档"},
    {"research", "research papers", "研究资料"},
    {"artwork", "artwork", "图片素材"},
    {"game", "game files", "游戏相关"},
}};

// A NULL language drops out too, since NULL<>'' is not true in SQL. Only the single commonest
// language is read.
constexpr std::string_view kLanguageSql =
    "SELECT language,count(*) AS n FROM file_doc_metadata WHERE language<>''\n"
    "GROUP BY language ORDER BY n DESC LIMIT 1";

// A topic or type shared by fewer documents than this is not worth a question.
constexpr std::string_view kTopicsSql =
    "SELECT topic_cluster,count(*) AS n FROM file_doc_metadata WHERE topic_cluster<>''\n"
    "GROUP BY topic_cluster HAVING n>=3 ORDER BY n DESC LIMIT 12";

constexpr std::string_view kDocTypesSql =
    "SELECT doc_type,count(*) AS n FROM file_doc_metadata\n"
    "WHERE doc_type IS NOT NULL AND doc_type<>'other' AND doc_type<>''\n"
    "GROUP BY doc_type HAVING n>=3 ORDER BY n DESC LIMIT 5";

// Grouping on the lowered form counts "PDF" and "pdf" together. There is no minimum count here, so
// one file with an extension is enough to give a row.
constexpr std::string_view kExtensionsSql =
    "SELECT lower(ext) AS e,count(*) AS n FROM files WHERE ext IS NOT NULL AND ext<>''\n"
    "GROUP BY lower(ext) ORDER BY n DESC LIMIT 5";

// Caps the rows looked at, not the questions made: a topic whose label comes out empty still uses
// up one of the five.
constexpr std::size_t kTopicQuestions = 5;
constexpr std::size_t kDocTypeQuestions = 2;

// The match is on the prefix and on case: "zh" and "zh-CN" pass, "ZH" and "en" do not.
bool is_chinese(std::string_view language) { return language.size() >= 2 && language.starts_with("zh"); }

// The language is only a preference: a store that cannot say gives English.
bool choose_chinese(store::Connection& connection, std::optional<std::string_view> hint) {
  // A hint that is present settles the matter without a query, even when it names some other
  // language and most documents are Chinese.
  if (hint) return is_chinese(*hint);
  auto statement = connection.prepare(kLanguageSql);
  if (!statement) return false;
  auto stepped = statement->step();
  if (!stepped || !*stepped) return false;
  return is_chinese(statement->column_text(0).value_or(""));
}

// Column 0 of every row of a grouped count, in the store's order.
tl::expected<std::vector<std::string>, store::StoreError> grouped_values(store::Connection& connection,
                                                                         std::string_view sql) {
  auto statement = TRY(connection.prepare(sql));
  std::vector<std::string> values;
  while (TRY(statement.step())) values.push_back(statement.column_text(0).value_or(""));
  return values;
}

// "machine_learning-basics " -> "machine learning basics".
std::string topic_label(std::string_view topic) {
  // The SQL drops only empty topics, so one made of white space reaches this point and yields an
  // empty label, which the caller has to check for.
  std::string spaced(common::trim_white_space_view(topic));
  std::replace_if(spaced.begin(), spaced.end(), [](char c) { return c == '_' || c == '-'; }, ' ');
  std::string label;
  for (std::string_view word : common::split_white_space(spaced)) {
    if (!label.empty()) label += ' ';
    label += word;
  }
  return label;
}

// fmt::runtime puts off the check of the template until the call, so a malformed template compiles
// and then throws fmt::format_error here.
std::string fill(std::string_view question, std::string_view value) {
  return fmt::format(fmt::runtime(question), value);
}

// Questions that differ only in letter case are asked once, the first kept.
std::vector<std::string> without_repeats(std::vector<std::string> questions) {
  std::set<std::string> seen;
  std::vector<std::string> kept;
  for (std::string& question : questions) {
    // The lowered copy serves only as the key and is made before the move; the question keeps its
    // own spelling.
    if (seen.insert(common::to_lower_full(question)).second) kept.push_back(std::move(question));
  }
  return kept;
}

}  // namespace

std::string doc_type_label(std::string_view doc_type, bool chinese) {
  for (const DocTypeLabel& label : kDocTypeLabels) {
    if (label.doc_type == doc_type) return std::string(chinese ? label.chinese : label.english);
  }
  // Without a label the language makes no difference: "tax_form" becomes "tax form" in a Chinese
  // question too.
  std::string spaced(doc_type);
  std::replace(spaced.begin(), spaced.end(), '_', ' ');
  return spaced;
}

tl::expected<std::vector<std::string>, store::StoreError> document_question_suggestions(
    store::Connection& connection, std::uint64_t limit, std::optional<std::string_view> language_hint) {
  const bool chinese = choose_chinese(connection, language_hint);
  const QuestionTexts& texts = chinese ? kChinese : kEnglish;
  // All three counts finish before any question is built, so a store error gives an error and not
  // a shorter list.
  const std::vector<std::string> topics = TRY(grouped_values(connection, kTopicsSql));
  const std::vector<std::string> doc_types = TRY(grouped_values(connection, kDocTypesSql));
  const std::vector<std::string> extensions = TRY(grouped_values(connection, kExtensionsSql));

  std::vector<std::string> questions;
  for (std::size_t i = 0; i < std::min(topics.size(), kTopicQuestions); ++i) {
    const std::string label = topic_label(topics[i]);
    if (!label.empty()) questions.push_back(fill(texts.topic, label));
  }
  for (std::size_t i = 0; i < std::min(doc_types.size(), kDocTypeQuestions); ++i) {
    questions.push_back(fill(texts.doc_type, doc_type_label(doc_types[i], chinese)));
  }
  if (!extensions.empty()) questions.push_back(fill(texts.extension, extensions.front()));
  // Added whatever the counts returned, which is what keeps the list from being empty on an empty
  // index.
  questions.emplace_back(texts.this_week);
  // The same type that led the doc_type questions above, as both start from the commonest one.
  if (!doc_types.empty()) questions.push_back(fill(texts.latest, doc_type_label(doc_types.front(), chinese)));

  // Repeats go before the cut, so that they do not use up places within the limit.
  questions = without_repeats(std::move(questions));
  // Taking the smaller size means resize() only ever shortens; growing would append empty
  // questions. The cut drops from the end, so the order above is the priority: with five topic
  // questions and a limit of 3, only topics remain. A limit of 0 counts as 1.
  questions.resize(std::min<std::size_t>(questions.size(), std::max<std::uint64_t>(limit, 1)));
  return questions;
}

}  // namespace tarvo::search
