// Memory store: what a chat turn's history stage and a message search cost
// as the history grows. Loading the context with nothing new since the last
// load should not depend on how long the conversation is; a message search
// should cost about what its full-text statement alone costs.

#include "bench/support/scratch_dir.hpp"
#include "bench/support/verdict.hpp"
#include "memory/conversations/conversations.hpp"
#include "memory/conversations/messages.hpp"
#include "memory/conversations/summaries.hpp"
#include "store/migrate.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace tarvo;

constexpr std::size_t kWindow = 30;
constexpr int kVocabulary = 2000;
constexpr std::int64_t kSearchLimit = 20;
// Two words that each occur in about one message in 170.
constexpr const char* kSearchQuery = "w17 w42";

[[noreturn]] void fail(std::string_view what, const std::string& error) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(what.size()), what.data(), error.c_str());
  std::abort();
}

// Twelve words per message, picked by a fixed linear congruential sequence
// so every run sees the same text.
std::string message_text(std::uint64_t& seed) {
  std::string text;
  for (int word = 0; word < 12; ++word) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    if (!text.empty()) text += ' ';
    text += fmt::format("w{}", (seed >> 33) % kVocabulary);
  }
  return text;
}

// A store with one conversation of `count` alternating messages, written in
// one transaction (the benchmark measures reads, not the writes).
struct FilledStore {
  bench::ScratchDir dir{std::filesystem::temp_directory_path(), "tarvo-memory-bench-"};
  store::Store store;
  std::int64_t conversation = 0;

  explicit FilledStore(std::int64_t count) : store(open(dir.path() / "tarvo.db")) {
    auto created = memory::create_conversation(store.connection, std::nullopt, std::nullopt);
    if (!created) fail("conversation", created.error().message());
    conversation = *created;
    auto transaction = store::ImmediateTransaction::begin(store.connection);
    if (!transaction) fail("begin", transaction.error().message());
    std::uint64_t seed = 1;
    for (std::int64_t i = 0; i < count; ++i) {
      auto inserted = store.connection.execute(
          "INSERT INTO messages(conversation_id, role, content, created_at) VALUES (?1, ?2, ?3, ?4)", conversation,
          i % 2 == 0 ? "user" : "assistant", message_text(seed), i);
      if (!inserted) fail("insert", inserted.error().message());
    }
    if (auto committed = transaction->commit(); !committed) fail("commit", committed.error().message());
  }

  static store::Store open(const std::filesystem::path& file) {
    auto opened = store::open_store_at(file);
    if (!opened) fail("open", opened.error().message());
    if (auto migrated = store::migrate_store(*opened); !migrated) fail("migrate", migrated.error().message());
    return std::move(*opened);
  }
};

double min_of(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

void BM_LoadContextNothingNew(benchmark::State& state) {
  FilledStore filled(state.range(0));
  // The first load builds and stores the summary; the measured ones find
  // nothing new to add.
  if (auto first = memory::load_conversation_context(filled.store.connection, filled.conversation, kWindow); !first) {
    fail("first load", first.error().message());
  }
  for (auto _ : state) {
    auto context = memory::load_conversation_context(filled.store.connection, filled.conversation, kWindow);
    if (!context) fail("load", context.error().message());
    benchmark::DoNotOptimize(context);
  }
}
BENCHMARK(BM_LoadContextNothingNew)
    ->Arg(50)
    ->Arg(5000)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(10)
    ->ComputeStatistics("min", min_of)
    ->DisplayAggregatesOnly();

// One store of 100,000 messages shared by both search benchmarks.
FilledStore& search_store() {
  static FilledStore filled(100000);
  return filled;
}

void BM_SearchChatMessages(benchmark::State& state) {
  FilledStore& filled = search_store();
  for (auto _ : state) {
    auto hits = memory::search_chat_messages(filled.store.connection, kSearchQuery, kSearchLimit);
    if (!hits || hits->empty()) fail("search", hits ? "no hits" : hits.error().message());
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_SearchChatMessages)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(10)
    ->ComputeStatistics("min", min_of)
    ->DisplayAggregatesOnly();

// The full-text statement alone: the same match expression and rank order
// over the index, without the active-transcript view, the joins or records.
void BM_BareFullTextStatement(benchmark::State& state) {
  FilledStore& filled = search_store();
  const std::string expression = memory::message_search_terms(kSearchQuery);
  for (auto _ : state) {
    auto statement = filled.store.connection.prepare(
        "SELECT rowid, content FROM messages_fts WHERE messages_fts MATCH ?1 ORDER BY rank LIMIT ?2");
    if (!statement || !statement->bind_all(expression, kSearchLimit)) fail("prepare", "bare statement");
    std::size_t rows = 0;
    while (statement->step().value_or(false)) {
      benchmark::DoNotOptimize(statement->column_text(1));
      ++rows;
    }
    if (rows == 0) fail("bare search", "no hits");
  }
}
BENCHMARK(BM_BareFullTextStatement)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(10)
    ->ComputeStatistics("min", min_of)
    ->DisplayAggregatesOnly();

}  // namespace

int main(int argc, char** argv) {
  tarvo::bench::KeptTimes times;
  tarvo::bench::run_benchmarks(argc, argv, times);
  // No number was given for either: "should not depend on the length" is
  // read as at most half as dear again, "about" the statement likewise.
  times.judge_ratio("context load, 5,000 messages over 50", "BM_LoadContextNothingNew/5000", "BM_LoadContextNothingNew/50", 1.5);
  times.judge_ratio("message search over its full-text statement", "BM_SearchChatMessages", "BM_BareFullTextStatement", 1.5);
  return tarvo::bench::verdict_exit_code();
}
