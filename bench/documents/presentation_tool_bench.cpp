// create_presentation of a 30-page compact deck to a new path, through the
// executor the chat calls (expansion, deck resolution, three draft upserts,
// image checks, validation and text fit, the write, the re-index, the audit
// row and the review it returns), beside writing the package of the same
// expanded deck and one bare durable write of it: a new file written,
// flushed, renamed into place and its folder flushed, as the tool must do
// for the user's file, so that the disk's flush time (which moves with
// whatever else the machine writes) falls on both sides and not only on
// the tool's. The deck and its photos are made before any timing. The two sides take turns round by round, each round in
// the other order, so that a change in the machine's load falls on both
// alike; one warm-up round is not counted. The tool should stay within 1.3
// times the bare write, by the fastest rounds and by the medians.

#include "assistant/chat/executors/presentation/create_presentation_executor.hpp"
#include "bench/documents/noise_photo.hpp"
#include "bench/support/scratch_dir.hpp"
#include "bench/support/series.hpp"
#include "documents/presentation/compact/compact_expansion.hpp"
#include "documents/presentation/model/pptx_package.hpp"
#include "store/migrate.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

constexpr int kPages = 30;
constexpr int kPhotos = 10;  // every third page shows one
constexpr int kRounds = 7;
constexpr double kTarget = 1.3;

namespace fs = std::filesystem;
using nlohmann::json;
using tarvo::bench::ScratchDir;
using tarvo::bench::seconds_of;

ScratchDir& scratch() {
  static ScratchDir dir(fs::temp_directory_path(), "tarvo-tool-bench-");
  return dir;
}

const json& compact_deck() {
  static const json deck = [] {
    for (int i = 0; i < kPhotos; ++i) {
      std::ofstream(scratch().path() / ("photo" + std::to_string(i) + ".jpg"), std::ios::binary)
          << tarvo::bench::noise_photo(1200, 880, static_cast<std::uint32_t>(i));
    }
    json pages = json::array();
    for (int p = 0; p < kPages; ++p) {
      json page = {{"heading", "Finding " + std::to_string(p + 1)},
                   {"body", "What the survey of page " + std::to_string(p + 1) + " showed, in one sentence."},
                   {"notes", "Speaker notes for page " + std::to_string(p + 1)},
                   {"sources", json::array({"https://example.com/survey"})}};
      if (p % 3 == 0) page["image"] = (scratch().path() / ("photo" + std::to_string(p / 3) + ".jpg")).string();
      pages.push_back(std::move(page));
    }
    return json{{"title", "Survey"}, {"pages", std::move(pages)}};
  }();
  return deck;
}

std::optional<tarvo::store::Store>& store() {
  static std::optional<tarvo::store::Store> opened = []() -> std::optional<tarvo::store::Store> {
    auto store = tarvo::store::open_store_at(scratch().path() / "tarvo.db");
    if (!store || !tarvo::store::migrate_store(*store)) return std::nullopt;
    if (!store->connection.execute("INSERT INTO workspaces(id, name, created_at) VALUES (1, 'Bench', 0)") ||
        !store->connection.execute("INSERT INTO roots(workspace_id, path, added_at) VALUES (1, ?1, 0)",
                                   fs::canonical(scratch().path()).string())) {
      return std::nullopt;
    }
    return std::move(*store);
  }();
  return opened;
}

[[noreturn]] void bench_failure(const std::string& what) {
  std::fprintf(stderr, "presentation_tool_bench: %s\n", what.c_str());
  std::exit(1);
}

// Every round writes new files.
void package_write_and_file_write(int round) {
  auto expanded = tarvo::documents::expand_compact_presentation(compact_deck());
  if (!expanded) bench_failure(expanded.error());
  auto deck = tarvo::documents::deserialize_presentation_slides(*expanded);
  if (!deck) bench_failure(deck.error());
  auto bytes = tarvo::documents::pptx_package_write(*deck);
  if (!bytes) bench_failure(bytes.error());
  const fs::path written = scratch().path() / ("plain-" + std::to_string(round) + ".pptx.new");
  const int fd = ::open(written.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, bytes->data(), bytes->size()) != static_cast<ssize_t>(bytes->size()) || ::fsync(fd) != 0 ||
      ::close(fd) != 0) {
    bench_failure("the bare write failed");
  }
  if (::rename(written.c_str(), (scratch().path() / ("plain-" + std::to_string(round) + ".pptx")).c_str()) != 0) {
    bench_failure("the bare rename failed");
  }
  const int folder = ::open(scratch().path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0 || ::fsync(folder) != 0 || ::close(folder) != 0) bench_failure("the folder flush failed");
}

void create_presentation(int round) {
  const fs::path path = fs::canonical(scratch().path()) / ("tool-" + std::to_string(round) + ".pptx");
  auto result = tarvo::assistant::run_create_presentation(
      store()->connection, {{"path", path.string()}, {"presentation", compact_deck()}});
  if (!result) bench_failure(result.error());
  if (!(*result)["incremental_edit_available"].get<bool>() || !(*result)["indexed"].get<bool>()) {
    bench_failure("draft or index missing");
  }
}

}  // namespace

int main() {
  compact_deck();
  if (!store()) bench_failure("the store cannot be opened");
  tarvo::bench::Series tool{"create_presentation", {}};
  tarvo::bench::Series bare{"package write and durable file write", {}};
  for (int round = 0; round <= kRounds; ++round) {
    const double first_side = seconds_of([&] {
      if (round % 2 == 0) create_presentation(round);
      else package_write_and_file_write(round);
    });
    const double second_side = seconds_of([&] {
      if (round % 2 == 0) package_write_and_file_write(round);
      else create_presentation(round);
    });
    if (round == 0) continue;
    tool.seconds.push_back(round % 2 == 0 ? first_side : second_side);
    bare.seconds.push_back(round % 2 == 0 ? second_side : first_side);
  }
  std::printf("presentation_tool_bench: %d pages, %d photos, %d rounds after a warm-up round\n", kPages, kPhotos,
              kRounds);
  tarvo::bench::print_series(tool);
  tarvo::bench::print_series(bare);
  std::fflush(stdout);
  tarvo::bench::judge_series_ratio("create_presentation over package write and durable file write", tool, bare, kTarget);
  return tarvo::bench::verdict_exit_code();
}
