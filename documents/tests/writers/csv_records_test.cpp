// The CSV reader against Python's csv module, which reads RFC 4180 the
// tolerant way LibreOffice does: the same texts give the same records,
// once Python's fields are trimmed and its blank records dropped as the
// reader's are, and spaces before a field passed over by both.

#include "documents/writers/csv_records.hpp"

#include "platform/process/child_process.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <vector>

namespace tarvo::documents {
namespace {

using Records = std::vector<std::vector<std::string>>;

struct Case {
  std::string label;
  std::string text;
  Records records;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> made = {
      {"a quote inside an unquoted field is its character",
       "item,size,qty\n12\" pizza,large,3\n14\" pizza,family,4\n",
       {{"item", "size", "qty"}, {"12\" pizza", "large", "3"}, {"14\" pizza", "family", "4"}}},
      {"a quoted field holds commas, breaks and doubled quotes", "\"a,b\",\"line\nnext\",\"say \"\"hi\"\"\"\n",
       {{"a,b", "line\nnext", "say \"hi\""}}},
      {"after the closing quote the field goes on", "\"ab\"cd,e\n", {{"abcd", "e"}}},
      {"spaces before a quoted field are passed over", "a,  \"b,c\"\n", {{"a", "b,c"}}},
      {"a quote after a tab is a character", "a,\t\"b,c\"\n", {{"a", "\"b", "c\""}}},
      {"quotes in the middle and at the end", "x\"y\"z,w\"\n", {{"x\"y\"z", "w\""}}},
      {"CR, LF and CRLF each end a record", "a,b\r1,2\r\n3,4\n5,6", {{"a", "b"}, {"1", "2"}, {"3", "4"}, {"5", "6"}}},
      {"a quoted CRLF is one line break", "\"one\r\ntwo\",3\r\n", {{"one\ntwo", "3"}}},
      {"blank records are skipped, fields trimmed", "\n  a , b \n\n,\n", {{"a", "b"}, {"", ""}}},
      {"a quote left open runs to the end", "a,\"b\nc", {{"a", "b\nc"}}},
      {"an empty quoted field", "\"\",x\n", {{"", "x"}}},
      {"a lone quote field", "\"\"\"\"\n", {{"\""}}},
  };
  return made;
}

TEST(CsvRecords, ReadsEachCaseAsRfc4180sTolerantReaders) {
  for (const Case& c : cases()) EXPECT_EQ(csv_records(c.text), c.records) << c.label;
}

// Spreadsheet programs save UTF-8 text with a byte-order mark, which
// Python drops too when it reads the file as "utf-8-sig".
TEST(CsvRecords, AByteOrderMarkIsNoPartOfTheFirstHeaderCell) {
  EXPECT_EQ(csv_records("\xEF\xBB\xBFname,age\nAda,36\n"), (Records{{"name", "age"}, {"Ada", "36"}}));
  EXPECT_EQ(csv_records("\xEF\xBB\xBF\"quoted, name\",age\n"), (Records{{"quoted, name", "age"}}));
  // only at the start: a mark inside a cell is the cell's own character
  EXPECT_EQ(csv_records("a,\xEF\xBB\xBF" "b\n"), (Records{{"a", "\xEF\xBB\xBF" "b"}}));
}

TEST(CsvRecords, AgreesWithPythonsCsvModule) {
  nlohmann::json texts = nlohmann::json::array();
  for (const Case& c : cases()) texts.push_back(c.text);
  const std::string script =
      "import csv, io, json, sys\n"
      "out = []\n"
      "for text in json.loads(sys.argv[1]):\n"
      "    reader = csv.reader(io.StringIO(text, newline=''), skipinitialspace=True)\n"
      "    rows = [[f.replace('\\r\\n', '\\n').strip() for f in row] for row in reader]\n"
      "    out.append([row for row in rows if len(row) > 1 or (row and row[0])])\n"
      "print(json.dumps(out))\n";
  auto ran = platform::run_child_process({"/usr/bin/python3", {"-c", script, texts.dump()},
                                          platform::child_environment({}), std::chrono::seconds(60)});
  ASSERT_TRUE(ran && ran->succeeded()) << (ran ? ran->stderr_bytes : ran.error());
  const auto python = nlohmann::json::parse(ran->stdout_bytes);
  ASSERT_EQ(python.size(), cases().size());
  for (std::size_t i = 0; i < cases().size(); ++i) {
    EXPECT_EQ(csv_records(cases()[i].text), python[i].get<Records>()) << cases()[i].label;
  }
}

}  // namespace
}  // namespace tarvo::documents
