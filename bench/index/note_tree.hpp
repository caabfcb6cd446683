#pragma once

// The tree the file index benchmarks work on: 50,000 small text files in 500
// folders under a private scratch folder, and the 1% of them one round of
// changes appends a byte to.

#include <fcntl.h>
#include <fmt/format.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "bench/support/scratch_dir.hpp"
#include "file-watch/root_scan.hpp"
#include "store/connection.hpp"
#include "store/migrate.hpp"
#include "store/workspace_repo.hpp"

namespace tarvo::bench {

inline constexpr int kNoteFolders = 500;
inline constexpr int kNotesPerFolder = 100;
inline constexpr int kNotes = kNoteFolders * kNotesPerFolder;
inline constexpr int kNotesTouchedPerRound = kNotes / 100;

[[noreturn]] inline void bench_failure(const char* what) {
  std::fprintf(stderr, "bench: %s\n", what);
  std::abort();
}

class NoteTree {
 public:
  explicit NoteTree(std::string_view prefix) : scratch_(TARVO_BENCH_SCRATCH_DIR, prefix) {
    for (int f = 0; f < kNoteFolders; ++f) std::filesystem::create_directories(root_ / fmt::format("folder-{:03}", f));
    for (int n = 0; n < kNotes; ++n) {
      const std::string text = fmt::format("Meeting note {} about the quarterly budget and plans.\n", n);
      const int fd = ::open(note(n).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        bench_failure("cannot write the fixture");
      }
      ::close(fd);
    }
  }

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& scratch() const { return scratch_.path(); }

  std::filesystem::path note(int n) const {
    return root_ / fmt::format("folder-{:03}", n % kNoteFolders) / fmt::format("note-{:05}.txt", n);
  }

  // A migrated store `name` in the scratch folder with one workspace holding
  // the root.
  std::pair<store::Store, file_watch::ScanRoot> fresh_store(const std::string& name) const {
    const std::filesystem::path db = scratch_.path() / name;
    for (const auto* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(db.string() + suffix);
    auto opened = store::open_store_at(db);
    if (!opened || !store::migrate_store(*opened)) bench_failure("cannot open the store");
    auto workspace = store::repo_create_workspace(*opened, "bench");
    if (!workspace) bench_failure("cannot create the workspace");
    auto added = store::repo_add_root(*opened, workspace->id, root_);
    if (!added) bench_failure("cannot add the root");
    return {std::move(*opened), file_watch::ScanRoot{added->id, root_}};
  }

  // Appends one byte to the next 1% of the files, never the same file twice
  // in one round.
  void touch_one_percent() {
    for (int i = 0; i < kNotesTouchedPerRound; ++i) {
      const auto path = note((next_touched_ * 97) % kNotes);
      const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      if (fd < 0 || ::write(fd, "+", 1) != 1) bench_failure("cannot append to a file");
      ::close(fd);
      ++next_touched_;
    }
  }

 private:
  ScratchDir scratch_;
  std::filesystem::path root_ = scratch_.path() / "root";
  int next_touched_ = 0;
};

// The bare metadata walk the scans are measured against: nftw with
// FTW_PHYS, so every entry is lstat()ed once. True when it saw the whole
// tree (every file and folder and the root).
inline bool plain_walk(const NoteTree& tree) {
  static thread_local std::uint64_t walked = 0;
  walked = 0;
  const auto count = [](const char*, const struct stat*, int, struct FTW*) {
    ++walked;
    return 0;
  };
  return ::nftw(tree.root().c_str(), count, 64, FTW_PHYS) == 0 &&
         walked == static_cast<std::uint64_t>(kNotes + kNoteFolders + 1);
}

}  // namespace tarvo::bench
