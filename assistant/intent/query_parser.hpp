#pragma once

// The query parser: one question about the user's local files turned into a
// QueryPlan by a single strict-schema call to the managed backend's
// `/responses`. It never answers the question itself; its callers steer their
// own search with the plan and go on without one when the call fails.
//
//   auto plan = run_query_parser("where did I save the PDF about gene therapy");
//   if (plan) search(plan->refined_query, plan->extension_any);
//
// The call blocks its thread for the whole exchange (up to 900 seconds), so
// callers run it on a worker thread. Calls are independent of each other.

#include "assistant/records/query_plan.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace tarvo::assistant {

// The model asked when TARVO_LLM_MODEL is not set.
inline constexpr std::string_view kDefaultQueryParserModel = "rvz-5.4-mini";
// One limit over the whole exchange, reading of the body included.
inline constexpr std::chrono::seconds kQueryParseTimeout{900};
// How much of an answer's body an error text quotes, in characters.
inline constexpr std::size_t kQueryParseQuotedBody = 400;
inline constexpr std::size_t kQueryParseQuotedBodyWithoutOutput = 300;

// The beginnings of the error texts; each is followed directly by what it
// names.
inline constexpr std::string_view kQueryParseClientFailed = "http: ";
inline constexpr std::string_view kQueryParseRequestFailed = "query-parse request: ";
inline constexpr std::string_view kQueryParseBodyUnreadable = "read body: ";
inline constexpr std::string_view kQueryParseStatusFailed = "query-parse ";
inline constexpr std::string_view kQueryParseNotJson = "wrapping JSON: ";
inline constexpr std::string_view kQueryParseBackendError = "ruvozo error: ";
inline constexpr std::string_view kQueryParseMissingOutput = "response missing `output`: ";
inline constexpr std::string_view kQueryParseRefused = "ruvozo refused: ";
inline constexpr std::string_view kQueryParseNoAnswer = "no output_text/refusal in response: ";
inline constexpr std::string_view kQueryParseBadPlan = "plan content not QueryPlan JSON: ";
// Stand in for a message the backend did not give as a string.
inline constexpr std::string_view kQueryParseUnknownError = "(unknown)";
inline constexpr std::string_view kQueryParseNoRefusalText = "(no message)";

// What the model is told the plan's fields mean.
inline constexpr std::string_view kQueryParserInstructions = R"txt(
You are the Tarvo Query Parser. Turn a user's natural-language question
about their local files into a structured QueryPlan that downstream
semantic search can execute. Do NOT answer the question. Do NOT invent
filenames. Just parse.

Field-by-field guidance:

1. refined_query — the phrase we will EMBED for cosine search. Write a
   concise, concept-focused phrase (a few words, maybe a short clause).
   Keep the most semantically meaningful tokens; drop filler like
   "where is", "can you find", "show me". Preserve specific nouns,
   named entities, domain terms.
     Q: "can you find my invoices from acme corp please"
     refined_query: "invoices from Acme Corp"
     Q: "where did I save that PDF about gene therapy"
     refined_query: "gene therapy research document"
     Q: "找我最近的发票"
     refined_query: "最近的发票 recent invoices"

2. keyword_hints — 2–6 exact-match lexical keywords + obvious synonyms.
   Used for optional BM25 reranking. Empty list is fine if the query
   is purely conceptual.

3. extension_any — ONLY include extensions the user explicitly named
   ("PDFs", "markdown notes", ".docx files"). Leave empty otherwise —
   do not guess.

4. recency — set only if the question mentions time ("recent", "last
   week", "old"). Map coarsely: week | month | quarter | year | ancient.
   Use "any" for no recency hint. Use null for "I don't know".

5. intent — classify the primary ask:
     find_file       "where is X", "find me X"
     list_category   "show me all my X", "list my X"
     summarize       "what's in X", "summarize Y"
     count           "how many X do I have"
     recall          "what was that X I saved last month"
     organize        "what should I do with these"
     other           everything else

6. answer_style — how the CLI should format the reply:
     one_line  → single pointer, best for find_file
     list      → bulleted file list, best for list_category / recall
     count     → a number, best for count
     summary   → short paragraph, best for summarize / organize

7. language — ISO code of the question. Use "mixed" if two languages
   are interleaved (e.g. "找我的invoices"). The CLI uses this to pick
   the reply language.
)txt";

// The plan for `question` (sent unchanged; callers trim it and never pass an
// empty one), or the error text.
tl::expected<QueryPlan, std::string> run_query_parser(std::string_view question);

}  // namespace tarvo::assistant
