#pragma once

// The files of a root whose preparation overran its deadline, by path, each
// with the fingerprint of the contents that overran, kept among the app
// settings: those contents are not extracted again, changed ones get one
// more try. A copy is what the notes were, for a batch that is undone.

#include "file-watch/scan_preparation.hpp"
#include "store/connection.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace tarvo::file_watch {

inline constexpr std::string_view kOverranNotRecorded = "scan: files whose preparation overran could not be recorded";

class OverranNotes {
 public:
  explicit OverranNotes(std::int64_t root_id) : root_id_(root_id) {}

  void read(store::Connection& connection);

  std::optional<std::string> fingerprint(const std::filesystem::path& path) const;

  // The notes of a written batch: `records[j]` came from `prepared[entries[j]]`;
  // `refused` lists the records that got no row. Saved inside the batch's
  // transaction, so a file's row and its note are kept or lost together.
  void note(store::Connection& connection, const std::vector<ScanFileRecord>& records,
            const std::vector<std::size_t>& entries, const std::vector<PreparedFile>& prepared,
            const std::vector<std::size_t>& refused);

  // After a complete walk: the notes of files it did not meet (by path key)
  // go.
  void forget_all_but(store::Connection& connection, const std::unordered_set<std::string>& walked);

  bool empty() const { return files_.empty(); }

 private:
  void save(store::Connection& connection) const;

  std::int64_t root_id_;
  std::map<std::string, std::string> files_;
};

}  // namespace tarvo::file_watch
