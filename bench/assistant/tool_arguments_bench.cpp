// The argument check every tool call passes before it runs. A typical call
// (under 1 KB against a closed schema with a pattern, an enum and an array
// of objects) shows the fixed cost per call; a 2,000-row x 20-cell table
// against a five-variant anyOf cell schema shows the check beside the
// reading of the same text, in the same run, so the two can be compared.

#include <benchmark/benchmark.h>

#include "bench/support/verdict.hpp"
#include <fmt/format.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "assistant/chat/arguments/schema_check.hpp"
#include "assistant/chat/arguments/tool_arguments.hpp"

namespace {

using nlohmann::json;
using tarvo::assistant::parse_tool_arguments_json;
using tarvo::assistant::tool_args_validate;

// Parsed on the first call and kept, so the timed loop only ever sees a finished schema.
const json& typical_schema() {
  static const json schema = json::parse(R"({
    "type": "object", "additionalProperties": false, "required": ["path", "title", "edits"],
    "properties": {
      "path": {"type": "string", "minLength": 1},
      "title": {"type": "string"},
      "overwrite": {"type": "boolean"},
      "background": {"type": "string", "pattern": "^[0-9A-Fa-f]{6}$"},
      "edits": {"type": "array", "minItems": 1, "maxItems": 100, "items": {
        "type": "object", "additionalProperties": false, "required": ["kind", "slide"],
        "properties": {
          "kind": {"type": "string", "enum": ["text", "image", "shape", "delete"]},
          "slide": {"type": "integer", "minimum": 1},
          "x": {"type": "number", "minimum": 0}, "y": {"type": "number", "minimum": 0},
          "text": {"type": "string", "maxLength": 2000}}}}}})");
  return schema;
}

// Has to satisfy typical_schema, so a change to either needs the other checked. Slides count from
// 1 because the schema's minimum is 1: the first edit has slide 1, x 12.5 and "3 percent", the
// sixth slide 6, x 72.5 and "18 percent".
std::string typical_arguments() {
  std::string edits;
  for (int i = 1; i <= 6; ++i) {
    if (i > 1) edits += ',';
    edits +=
        fmt::format(R"({{"kind":"text","slide":{},"x":{}.5,"y":40,"text":"Quarterly revenue grew by {} percent"}})", i,
                    i * 12, i * 3);
  }
  return fmt::format(R"({{"path":"/home/user/Documents/q3-review.pptx","title":"Q3 review","overwrite":true,)"
                     R"("background":"07090B","edits":[{}]}})",
                     edits);
}

void BM_TypicalCallValidates(benchmark::State& state) {
  const std::string text = typical_arguments();
  const json arguments = *parse_tool_arguments_json(text);
  const json& schema = typical_schema();
  // Run once before timing, so that a schema and arguments that no longer agree stop the program
  // and a rejection is never what gets timed.
  if (!tool_args_validate(arguments, schema, schema, "$")) std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(tool_args_validate(arguments, schema, schema, "$"));
  state.counters["bytes"] = static_cast<double>(text.size());
}

// 2000 rows of 20 cells make 40,000 cells, 8000 of each of the five kinds.
constexpr int kRows = 2000;
constexpr int kCells = 20;

const json& table_schema() {
  static const json schema = json::parse(R"({
    "type": "object", "additionalProperties": false, "required": ["rows"],
    "properties": {"rows": {"type": "array", "items": {"type": "array", "items": {"anyOf": [
      {"type": "string"}, {"type": "number"}, {"type": "boolean"}, {"type": "null"},
      {"type": "object", "additionalProperties": false, "required": ["formula"],
       "properties": {"formula": {"type": "string", "minLength": 1}}}]}}}}})");
  return schema;
}

// Every fifth cell of each kind, so each variant position is tried as often.
const std::string& table_text() {
  // Built once and shared by the parse and the validation benchmark, so both work on the same
  // text.
  static const std::string text = [] {
    std::string out = R"({"rows":[)";
    for (int row = 0; row < kRows; ++row) {
      out += row == 0 ? "[" : ",[";
      for (int cell = 0; cell < kCells; ++cell) {
        if (cell > 0) out += ',';
        // Adding the row shifts the pattern by one cell per row: row 0 starts with a string, row 1
        // with a number. As 20 is a multiple of 5, a row holds four cells of each kind.
        switch ((row + cell) % 5) {
          case 0:
            out += fmt::format(R"("item {}")", row);
            break;
          case 1:
            // The fraction is always .25, so the value stays a non-integer even when the product
            // is 0; row 3, cell 3 gives 9.25.
            out += fmt::format("{}.25", row * cell);
            break;
          case 2:
            // Both values occur within a row: in row 0, cell 2 is true and cell 7 is false.
            out += cell % 2 == 0 ? "true" : "false";
            break;
          case 3:
            out += "null";
            break;
          default:
            // The raw string needs its own delimiter because the formula contains a parenthesis
            // followed by a quote, which would end a plain one. Row 0 gives "=SUM(A1:T1)"; T is
            // the 20th column, matching kCells.
            out += fmt::format(R"cell({{"formula":"=SUM(A{}:T{})"}})cell", row + 1, row + 1);
            break;
        }
      }
      out += ']';
    }
    out += "]}";
    return out;
  }();
  return text;
}

void BM_TableParse(benchmark::State& state) {
  const std::string& text = table_text();
  // The parsed value is a temporary, so freeing its tree is part of the measured time as well.
  for (auto _ : state) benchmark::DoNotOptimize(parse_tool_arguments_json(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_TableValidate(benchmark::State& state) {
  // Parsed ahead of the loop, which leaves only the check to be timed. The result is dereferenced
  // directly, so table_text must remain valid JSON.
  const json arguments = *parse_tool_arguments_json(table_text());
  const json& schema = table_schema();
  if (!tool_args_validate(arguments, schema, schema, "$")) std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(tool_args_validate(arguments, schema, schema, "$"));
  // Counts the bytes of the JSON text although the check walks the parsed value, so its throughput
  // can be set beside that of BM_TableParse.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(table_text().size()));
}

BENCHMARK(BM_TypicalCallValidates)->Repetitions(9)->DisplayAggregatesOnly(true)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TableParse)->Repetitions(9)->DisplayAggregatesOnly(true)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableValidate)->Repetitions(9)->DisplayAggregatesOnly(true)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  tarvo::bench::KeptTimes times;
  tarvo::bench::run_benchmarks(argc, argv, times);
  times.judge_kept_at_most("a typical call validates, median", "BM_TypicalCallValidates", {}, 50, " us", 1e3);
  // Both sides come from the same run and the same table, so the ratio depends far less on the
  // machine than the fixed time limit above.
  times.judge_ratio("table validation over its parse", "BM_TableValidate", "BM_TableParse", 3);
  return tarvo::bench::verdict_exit_code();
}
