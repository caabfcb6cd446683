// Feeds arbitrary bytes to resolve_markdown_image_paths as Markdown about to
// become a document, over a root of its own holding pictures, a link out of
// it and a folder beside it: every byte outside the rewritten destinations
// stays as it was, every rewritten path names a file inside the root, the
// result is the same each time and again when rewritten once more, and the
// time is in proportion to cmark-gfm's parse of the same text.

#include "assistant/chat/executors/markdown_image_paths.hpp"
#include "common/fuzzing/processor_time.hpp"

#include <cmark-gfm.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

using tarvo::fuzzing::processor_seconds_of;

namespace {

namespace fs = std::filesystem;

void remove_layout();

void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "not so: %s\n", what);
  remove_layout();
  std::abort();
}

// A folder of the run's own, removed at exit: the root (a name no input
// guesses, so that each rewritten path is found by it), pictures and a link
// to the folder beside the root, and the folder a written file lies in.
struct Layout {
  fs::path top;
  fs::path root;
  fs::path written_in;
  std::vector<std::string> roots;

  Layout() {
    std::string name = (fs::temp_directory_path() / "tarvo-image-paths-XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr) std::abort();
    top = fs::canonical(name);
    root = top / ("root" + std::to_string(getpid()) + "q");
    fs::create_directories(root / "docs" / "sub");
    fs::create_directories(top / "beside");
    fs::create_directories(top / "out");
    for (const char* file : {"docs/pic.png", "docs/a b.png", "docs/sub/c.png", "top.png"}) {
      std::ofstream(root / file) << "x";
    }
    std::ofstream(top / "beside" / "secret.png") << "x";
    fs::create_directory_symlink(top / "beside", root / "docs" / "away");
    written_in = top / "out";
    roots = {root.string()};
  }
  ~Layout() {
    std::error_code ignored;
    fs::remove_all(top, ignored);
  }
};

Layout& layout() {
  static Layout made;
  return made;
}

// The folder goes before an abort too, which runs no destructor.
void remove_layout() {
  std::error_code ignored;
  fs::remove_all(layout().top, ignored);
}

// The end of a rewritten destination opening at `at` ("<" then the path with
// "<", ">" and "\" escaped by a backslash, then ">"), past its ">".
std::size_t rewritten_end(std::string_view text, std::size_t at) {
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '>') {
      return i + 1;
    }
  }
  require(false, "a rewritten destination that closes");
  return text.size();
}

// The path a rewritten destination names, as a Markdown reader reads it.
std::string named_path(std::string_view destination) {
  cmark_node* document = cmark_parse_document(("![](" + std::string(destination) + ")").c_str(),
                                              destination.size() + 5, CMARK_OPT_DEFAULT);
  cmark_node* paragraph = cmark_node_first_child(document);
  cmark_node* image = paragraph ? cmark_node_first_child(paragraph) : nullptr;
  require(image != nullptr && cmark_node_get_type(image) == CMARK_NODE_IMAGE, "a destination that reads back");
  std::string url = cmark_node_get_url(image);
  cmark_node_free(document);
  return url;
}

bool inside(const fs::path& path, const fs::path& root) {
  const fs::path normal = path.lexically_normal();
  auto mismatch = std::mismatch(root.begin(), root.end(), normal.begin(), normal.end());
  return mismatch.first == root.end();
}

void check(std::string_view markdown, const std::string& out, bool relative) {
  const Layout& at = layout();
  const std::string marker = relative ? "<../" + at.root.filename().string() : "<" + at.root.string();
  // The text between rewritten destinations, in order.
  std::vector<std::string_view> kept;
  std::size_t from = 0;
  for (std::size_t start = out.find(marker); start != std::string::npos; start = out.find(marker, from)) {
    kept.push_back(std::string_view(out).substr(from, start - from));
    from = rewritten_end(out, start);
    const std::string named = named_path(std::string_view(out).substr(start, from - start));
    // "out" is a folder, not a link, so the ".." of a relative path may go
    // lexically; the path opened is then no longer than the one checked.
    const fs::path path = relative ? (at.written_in / named).lexically_normal() : fs::path(named);
    require(path.is_absolute() || relative, "an absolute path");
    // what a reader opens: the path with its links followed
    std::error_code error;
    const fs::path opened = fs::weakly_canonical(path, error);
    require(!error && inside(path, at.root) && inside(opened, at.root), "a path inside the root");
  }
  kept.push_back(std::string_view(out).substr(from));
  if (kept.size() == 1) {
    require(out == markdown, "a text without rewrites as it was");
    return;
  }
  // ... each found in the text in the same order, the first at its start
  // and the last at its end.
  require(markdown.starts_with(kept.front()) && markdown.ends_with(kept.back()), "the text around kept");
  std::size_t in = kept.front().size();
  for (std::size_t i = 1; i + 1 < kept.size(); ++i) {
    const std::size_t found = markdown.find(kept[i], in);
    require(found != std::string_view::npos, "the text between kept");
    in = found + kept[i].size();
  }
  require(in + kept.back().size() <= markdown.size(), "the text kept in order");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Layout& at = layout();
  // The first byte chooses a file that embeds its pictures or one that names
  // them from its own folder.
  const bool relative = (data[0] & 1) != 0;
  const std::string_view markdown(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::optional<fs::path> written_in = relative ? std::optional(at.written_in) : std::nullopt;
  const auto resolve = [&](std::string_view text) {
    return tarvo::assistant::resolve_markdown_image_paths(text, at.roots, at.root / "docs", written_in);
  };
  const auto out = resolve(markdown);
  const auto again = resolve(markdown);
  require(out.has_value() == again.has_value() && (out ? *out == *again : out.error() == again.error()),
          "the same result twice");
  if (out) {
    // the fuzzer may learn the root's name from the comparisons the check of
    // paths makes: a text naming it cannot tell its own from the rewrites
    if (markdown.find(at.root.filename().string()) == std::string_view::npos) check(markdown, *out, relative);
    if (!relative) {
      const auto twice = resolve(*out);
      if (!twice || *twice != *out) {
        std::fprintf(stderr, "rewritten:\n%s\nagain:\n%s\n", out->c_str(),
                     twice ? twice->c_str() : twice.error().c_str());
      }
      require(twice && *twice == *out, "a rewritten text rewritten again unchanged");
    }
  }

  // One input in eight, repeated to 32 KiB, is timed beside cmark-gfm's
  // parse of the same text, with a look at the disk for each image.
  if (std::hash<std::string_view>{}(markdown) % 8 != 0 || markdown.empty()) return 0;
  std::string big;
  while (big.size() < (32u << 10)) big += markdown;
  std::size_t images = 0;
  for (std::size_t found = big.find("!["); found != std::string::npos; found = big.find("![", found + 2)) ++images;
  double ours = 1e9;
  double alone = 1e9;
  for (int attempt = 0; attempt < 3; ++attempt) {
    ours = std::min(ours, processor_seconds_of([&] { (void)resolve(big); }));
    alone = std::min(alone, processor_seconds_of([&] {
      cmark_node_free(cmark_parse_document(big.data(), big.size(), 0));
    }));
    if (ours <= 20 * alone + 0.05 + 1e-3 * static_cast<double>(images)) return 0;
  }
  std::fprintf(stderr, "%.3f s against cmark-gfm's %.3f s for %zu bytes\n", ours, alone, big.size());
  require(false, "time in proportion to cmark-gfm's");
  return 0;
}
