#pragma once

// The preparation of one chunk of scanned files, each against a deadline.
// The files are prepared on worker threads of the chunk's own while the scan
// takes the results in order; a file still being prepared at its deadline is
// given up and indexed by its name. Extraction inside a C library cannot be
// interrupted, so a given-up worker runs on by itself: its late result is
// dropped and it keeps its share of the preparation memory budget until it
// really ends, so abandoned work never lets more bytes be worked on at once.

#include "file-watch/scan_file.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::file_watch {

// How long one file's preparation may take once it has started.
inline constexpr std::chrono::milliseconds kPreparationDeadline{20'000};

// The bytes the preparations of every scan may work on at once: the file
// bytes each extraction reads and what it decompresses from an archive.
inline constexpr std::uint64_t kPreparationBudgetBytes = std::uint64_t{512} << 20;

// Why an archive's reading stopped at that bound.
inline constexpr std::string_view kPreparationBoundReached =
    "the files being read at once have decompressed as much as they may hold";

inline constexpr std::string_view kPreparationOverran = "file preparation passed its deadline; indexed by name";

// The bytes of prepared bodies a chunk may hold before the scan takes them.
// Its workers claim no further file while it holds this much, so a chunk of
// long texts waits for the writer instead of piling up its bodies: a chunk
// of 2,048 files of 128 KB texts held 256 MB.
inline constexpr std::size_t kPreparedBytesPerChunk = std::size_t{24} << 20;

// One file of a chunk. `overran_fingerprint` is the fingerprint its contents
// had when an earlier preparation overran: contents that still have it are
// not extracted again.
struct PreparationRequest {
  std::filesystem::path path;
  std::optional<std::string> overran_fingerprint;
};

struct PreparedFile {
  enum class Outcome {
    // `record` holds the extracted file.
    Ready,
    // The file's metadata could not be read: no record.
    Failed,
    // The preparation passed its deadline now (`repeated` false) or did so
    // before for the same contents (`repeated` true): `record` holds the file
    // by name and `fingerprint` its contents.
    Overran,
  };
  Outcome outcome = Outcome::Failed;
  std::optional<ScanFileRecord> record;
  std::string fingerprint;
  bool repeated = false;
};

// What tells one contents of a file from another when its preparation
// overran: the content hash, or its size and modification second for a
// file too large to hash. Empty when the file cannot be read.
std::string overrun_fingerprint(const std::filesystem::path& path);

// Preparations started by any chunk that have not ended yet, given-up ones
// included.
std::size_t running_preparations();

class ChunkPreparation {
 public:
  // Starts preparing the files of `files` in order, as many side by side as
  // the machine has cores and the memory budget allows, until the prepared
  // bodies not yet taken hold `held_bytes_limit`.
  ChunkPreparation(std::vector<PreparationRequest> files, std::int64_t root_id, std::chrono::milliseconds deadline,
                   std::size_t held_bytes_limit = kPreparedBytesPerChunk);
  // Gives up every file not yet taken; their workers end by themselves.
  ~ChunkPreparation();
  ChunkPreparation(const ChunkPreparation&) = delete;
  ChunkPreparation& operator=(const ChunkPreparation&) = delete;

  // Waits for file `index` until it is prepared or its deadline has passed.
  // None when `keep_going` says stop first; it is asked at least every
  // 50 ms while waiting.
  std::optional<PreparedFile> take(std::size_t index, const KeepGoing& keep_going);

  // The bytes of the prepared bodies not yet taken (their texts and paths).
  std::size_t held_bytes() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tarvo::file_watch
