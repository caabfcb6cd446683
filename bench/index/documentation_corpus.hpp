#pragma once

// The machine's own documentation as a corpus of real text: every regular
// file under /usr/share/man and /usr/share/doc (the manual pages
// decompressed), sorted by path, and the text of one of them unless it is
// not text.

#include <zlib.h>

#include <algorithm>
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

}  // namespace tarvo::bench
