#pragma once

// The machine's own documentation as a corpus of real text: every regular
// file under /usr/share/man and /usr/share/doc (the manual pages
// decompressed), sorted by path, and the text of one of them unless it is
// not text.

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace tarvo::bench {

// Larger files are left out; a longer gzip stream is cut here.
inline constexpr std::uintmax_t kLargestDocument = 4u << 20;

inline bool looks_like_text(const std::string& bytes) {
  return bytes.substr(0, 4096).find('\0') == std::string::npos && !bytes.empty();
}

inline std::string gunzip(const std::filesystem::path& path) {
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) return {};
  std::string out;
  char buffer[65536];
  int read = 0;
  while ((read = gzread(file, buffer, sizeof buffer)) > 0 && out.size() < kLargestDocument) out.append(buffer, read);
  gzclose(file);
  return out;
}

inline std::string read_plain(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every regular file under the documentation folders, sorted by path.
inline std::vector<std::filesystem::path> documentation_files() {
  namespace fs = std::filesystem;
  std::vector<fs::path> found;
  for (const char* top : {"/usr/share/man", "/usr/share/doc"}) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(top, fs::directory_options::skip_permission_denied, error), end;
         it != end; it.increment(error)) {
      if (error) break;
      if (it->is_regular_file(error) && !it->is_symlink(error) && it->file_size(error) <= kLargestDocument) {
        found.push_back(it->path());
      }
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The text of a documentation file, decompressed when it is a manual page;
// empty when it is not text.
inline std::string documentation_text(const std::filesystem::path& source) {
  std::string body = source.extension() == ".gz" ? gunzip(source) : read_plain(source);
  if (!looks_like_text(body)) body.clear();
  return body;
}

// The text documents among the documentation files.
inline std::vector<std::filesystem::path> text_documents() {
  std::vector<std::filesystem::path> texts;
  for (const std::filesystem::path& source : documentation_files()) {
    if (!documentation_text(source).empty()) texts.push_back(source);
  }
  return texts;
}

// `files` documents under `root`, a hundred a folder: the text documents
// spread evenly over the sorted list, so every package shows at every size;
// a size beyond the documents there are takes some of them twice.
inline void write_documentation_corpus(const std::vector<std::filesystem::path>& documents,
                                       const std::filesystem::path& root, std::size_t files) {
  constexpr std::size_t kFilesPerFolder = 100;
  for (std::size_t n = 0; n < files; ++n) {
    const std::filesystem::path& source = documents[n * documents.size() / files];
    const std::filesystem::path target = root / fmt::format("d{:03}", n / kFilesPerFolder) /
                                         fmt::format("{:05}-{}.txt", n, source.stem().string());
    if (n % kFilesPerFolder == 0) std::filesystem::create_directories(target.parent_path());
    std::ofstream(target, std::ios::binary) << documentation_text(source);
  }
}

}  // namespace tarvo::bench
