#pragma once

// A structured answer envelope of about 40 KB for the answer benchmarks:
// parts with Markdown, escapes, a file and a web reference each, and a visual
// member ahead of the answer.

#include <fmt/format.h>

#include <cstddef>
#include <string>

namespace tarvo::bench {

inline constexpr std::size_t kAnswerEnvelopeBytes = 40 * 1024;

inline std::string answer_envelope() {
  std::string envelope = R"({"visual":{"kind":"chart","title":"Quarterly totals"},"answer":[)";
  for (int n = 0; envelope.size() < kAnswerEnvelopeBytes; ++n) {
    if (n > 0) envelope += ',';
    envelope += fmt::format(
        R"({{"content":"## Section {0}\n\nThe figures for region {0} rose by **{0}%** compared with the )"
        R"(previous quarter, caf\u00e9 sales included. A *short* list follows:\n\n- first item\n- )"
        R"(second item with `code`\n- third item","references":[{{"kind":"web","label":"Report {0}",)"
        R"("url":"https://reports.example.test/{0}"}},{{"kind":"file","file_id":{0},"path":"/home/u/r{0}.pdf"}}],)"
        R"("break_after":"{1}"}})",
        n + 1, n % 3 == 0 ? "paragraph" : "line");
  }
  envelope += "]}";
  return envelope;
}

}  // namespace tarvo::bench
