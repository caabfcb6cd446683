// Builds path arguments from arbitrary bytes, as the model hands them to the
// file tools, over a small tree of links and awkward names, and checks what
// the tools' path check accepts: an absolute path in its own canonical form,
// whose existing part the kernel resolves inside a root and whose missing
// part holds no entry at all, so that creating it (the write tools make the
// missing folders, then open the file with O_CREAT) lands inside the root.
// The same argument gets the same answer twice, and a path the kernel
// resolves inside a root is accepted as the kernel's name for it.
//
// The tree, made once in a private folder and removed at exit; a second copy
// of it is where accepted paths are actually created and removed again:
//   root/        file.txt  dir/{inner.txt, sub/, up -> .., rel_out -> ../../outside/made}
//                ...  "with space"  "new\nline"  "bad\xff"  deep_target/d.../d...
//                out_dir -> outside   out_file -> outside/secret.txt
//                dangle_out -> outside/new   dangle_in -> dir/made   dangle_abs -> root/sub_new/x
//                chain1 -> chain2 -> chain3 -> dir   chain_out1 -> chain_out2 -> outside/chained
//                loop_a <-> loop_b   climb -> ../outside   link_other -> ../root-other   self -> .
//                trap -> out_dir/../escaped   deep -> root/deep_target/d.../d...
//   root-other/  file.txt
//   outside/     secret.txt  back -> ../root
//   attach.pdf   (a root that is one file)
//   state/tarvo/document-checks/  run/page.png  esc -> outside   (the checks folder reads may open)
// $HOME is root/dir, so "~" leads into the root. The roots are root,
// attach.pdf, a relative one and one that is gone, or else the whole tree, so
// that the links out of root lead to paths that are accepted too.

#include "documents/files/authorized_roots.hpp"
#include "platform/files/paths.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The private folder, removed at exit and before a failed check aborts.
std::string tree_folder;

void remove_tree() {
  if (tree_folder.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(tree_folder, ignored);
}

void require(bool condition, const char* what, const std::string& detail = {}) {
  if (condition) return;
  std::fprintf(stderr, "not so: %s: %s\n", what, detail.c_str());
  remove_tree();
  std::abort();
}

void make_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
  require(fd >= 0, "a fixture file", path.native());
  ::close(fd);
}

void make_link(const std::string& target, const fs::path& link) {
  require(::symlink(target.c_str(), link.c_str()) == 0, "a fixture link", link.native());
}

std::string deep_names() {
  std::string names;
  for (int level = 0; level < 12; ++level) names += "/" + std::string(250, 'd');
  return names;
}

void build_tree(const fs::path& top) {
  const fs::path root = top / "root";
  const fs::path outside = top / "outside";
  fs::create_directories(root / "dir/sub");
  fs::create_directories(root / "...");
  fs::create_directories(root / "with space");
  fs::create_directories(root / "new\nline");
  fs::create_directories(root / "bad\xff");
  fs::create_directories(root.native() + "/deep_target" + deep_names());
  fs::create_directories(top / "root-other");
  fs::create_directories(outside);
  fs::create_directories(top / "state/tarvo/document-checks/run");
  make_file(root / "file.txt");
  make_file(root / "dir/inner.txt");
  make_file(top / "root-other/file.txt");
  make_file(outside / "secret.txt");
  make_file(top / "attach.pdf");
  make_file(top / "state/tarvo/document-checks/run/page.png");
  make_link("..", root / "dir/up");
  make_link("../../outside/made", root / "dir/rel_out");
  make_link(outside.native(), root / "out_dir");
  make_link((outside / "secret.txt").native(), root / "out_file");
  make_link((outside / "new").native(), root / "dangle_out");
  make_link("dir/made", root / "dangle_in");
  make_link((root / "sub_new/x").native(), root / "dangle_abs");
  make_link("chain2", root / "chain1");
  make_link("chain3", root / "chain2");
  make_link("dir", root / "chain3");
  make_link("chain_out2", root / "chain_out1");
  make_link((outside / "chained").native(), root / "chain_out2");
  make_link("loop_b", root / "loop_a");
  make_link("loop_a", root / "loop_b");
  make_link("../outside", root / "climb");
  make_link("../root-other", root / "link_other");
  make_link(".", root / "self");
  make_link("out_dir/../escaped", root / "trap");
  make_link(root.native() + "/deep_target" + deep_names(), root / "deep");
  make_link("../root", outside / "back");
  make_link(outside.native(), top / "state/tarvo/document-checks/esc");
}

struct Fixture {
  fs::path top;      // the private folder
  fs::path main;     // top/a: the tree the checks run on
  fs::path scratch;  // top/b: the copy where accepted paths are created
  std::vector<std::string> roots;       // root, attach.pdf, a relative root and one that is gone
  std::vector<std::string> wide_roots;  // the whole tree, named with a slash at its end
};

const Fixture& fixture() {
  static const Fixture made = [] {
    std::string made_name = (fs::temp_directory_path() / "tarvo-roots-fuzz-XXXXXX").native();
    char* pattern = made_name.data();
    require(::mkdtemp(pattern) != nullptr, "a private folder");
    Fixture f;
    tree_folder = pattern;
    // A root that is gone is noted in the log at every call.
    ::setenv("TARVO_LOG", "warn", 1);
    f.top = fs::canonical(pattern);
    f.main = f.top / "a";
    f.scratch = f.top / "b";
    build_tree(f.main);
    build_tree(f.scratch);
    f.roots = {(f.main / "root").native(), (f.main / "attach.pdf").native(), "relative/root",
               (f.main / "gone").native()};
    f.wide_roots = {f.main.native() + "/"};
    ::setenv("HOME", (f.main / "root/dir").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (f.main / "state").c_str(), 1);
    std::atexit(remove_tree);
    return f;
  }();
  return made;
}

const std::vector<std::string>& vocabulary() {
  static const std::vector<std::string> words = {
      "root",       "root-other", "outside",    "file.txt",   "dir",        "sub",        "...",
      "with space", "new\nline",  "bad\xff",    "out_dir",    "out_file",   "dangle_out", "dangle_in",
      "dangle_abs", "chain1",     "chain3",     "chain_out1", "loop_a",     "loop_b",     "climb",
      "up",         "rel_out",    "link_other", "self",       "trap",       "deep",       "back",
      "..",         ".",          "",           "~",          "new",        "made",       "attach.pdf",
      "state",      "tarvo",      "document-checks", "esc",   "run",        "page.png",   "inner.txt",
      "secret.txt", " x ",        "a",          std::string(255, 'n'),      std::string(256, 'n'),
      std::string(250, 'd'),      "deep_target", "sub_new", "x",          "escaped",    "chained",
  };
  return words;
}

// The argument the bytes describe: the first byte picks a start (a folder
// of the tree, "/", "~", nothing), a read or a write, white space around it
// and a slash at its end, and which roots it is checked against; then names
// from the tree's vocabulary joined by "/", "//" or "/./", or runs of raw
// bytes.
struct Argument {
  std::string text;
  bool read = false;  // a read, for which the checks folder counts as a root too
  bool wide = false;  // checked against the whole tree as its one root
};

Argument argument_from(const std::uint8_t* data, std::size_t size) {
  const Fixture& f = fixture();
  Argument argument;
  if (size == 0) return argument;
  const std::uint8_t mode = data[0];
  argument.read = (mode & 0x08) != 0;
  argument.wide = (mode & 0x80) != 0;
  const std::string starts[] = {(f.main / "root").native(), f.main.native(), "/", "~", "",
                                (f.main / "state/tarvo/document-checks").native(), (f.main / "attach.pdf").native(),
                                f.top.native()};
  if ((mode & 0x10) != 0) argument.text += ' ';
  argument.text += starts[mode & 0x07];
  static const char* const separators[] = {"/", "//", "/./", "/"};
  const auto& words = vocabulary();
  // Long enough that work with the square of the length shows, short
  // enough to keep the runs quick.
  constexpr std::size_t kLongest = 16 * 1024;
  for (std::size_t at = 1; at < size && argument.text.size() < kLongest; ++at) {
    const std::uint8_t token = data[at];
    if (token >= 0xF0) {
      const std::size_t length = std::min<std::size_t>(token - 0xEF, size - at - 1);
      argument.text.append(reinterpret_cast<const char*>(data + at + 1), length);
      at += length;
      continue;
    }
    argument.text += separators[token >> 6];
    argument.text += words[(token & 0x3F) % words.size()];
  }
  if ((mode & 0x20) != 0) argument.text += '/';
  if ((mode & 0x40) != 0) argument.text += ' ';
  return argument;
}

// One check, which takes time in proportion to the argument: a few
// milliseconds for the longest the fuzzer makes, so a second is far beyond.
// Processor time, not the wall clock's: the fuzzers run side by side on a
// loaded machine.
tl::expected<fs::path, std::string> check(const Argument& argument) {
  const auto& roots = argument.wide ? fixture().wide_roots : fixture().roots;
  const std::clock_t started = std::clock();
  auto checked = argument.read ? tarvo::documents::require_absolute_read_path(argument.text, roots)
                               : tarvo::documents::require_absolute_tool_path(argument.text, roots);
  require(std::clock() - started < CLOCKS_PER_SEC, "a check in bounded time",
          std::to_string(argument.text.size()) + " bytes");
  return checked;
}

bool within(const fs::path& path, const fs::path& folder) { return tarvo::platform::path_is_within(path, folder); }

// Whether a root of the tree `tree` that `argument` was checked against (or,
// for a read, the tree's checks folder) covers `path`.
bool covered(const fs::path& path, const fs::path& tree, const Argument& argument) {
  if (argument.wide) return within(path, tree);
  if (within(path, tree / "root") || path == tree / "attach.pdf") return true;
  return argument.read && within(path, tree / "state/tarvo/document-checks");
}

std::string kernel_name(const fs::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return {};
  std::string name(resolved);
  std::free(resolved);
  return name;
}

// Every existing leading part of `accepted` is its own kernel name, and the
// first missing one is no entry at all: no dangling link, no loop. Returns
// how many of the names exist.
std::size_t existing_names(const fs::path& accepted) {
  std::vector<fs::path> parts(accepted.begin(), accepted.end());
  fs::path leading;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    leading /= parts[i];
    struct stat info {};
    if (::stat(leading.c_str(), &info) == 0) {
      require(kernel_name(leading) == leading.native(), "existing parts are their own kernel name", leading.native());
      continue;
    }
    require(::lstat(leading.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR),
            "the missing part holds no entry", leading.native());
    return i;
  }
  return parts.size();
}

// Makes the missing folders and then the file of `accepted` in the scratch
// copy, checks where the kernel put it, and removes what it made. Each step
// is taken from the folder made before it, so a path of two thousand missing
// names costs no more than two thousand steps.
void create_in_scratch(const fs::path& accepted, std::size_t existing, const Argument& argument) {
  const Fixture& f = fixture();
  // Both trees sit side by side under the private folder, so the names line up.
  const fs::path copy = f.scratch.native() + accepted.native().substr(f.main.native().size());
  const std::vector<fs::path> parts(copy.begin(), copy.end());
  fs::path leading;
  for (std::size_t i = 0; i < existing; ++i) leading /= parts[i];
  int folder = ::open(leading.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  // Below a file nothing can be made.
  if (folder < 0 && errno == ENOTDIR) return;
  require(folder >= 0, "the existing part opens", leading.native());
  std::size_t made = 0;
  for (std::size_t i = existing; i < parts.size(); ++i) {
    const char* name = parts[i].c_str();
    if (i + 1 == parts.size()) {
      const int file = ::openat(folder, name, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
      require(file >= 0, "the missing file is made afresh", copy.native());
      // The kernel's name for the file it made, as realpath would give it
      // without walking the path again for every name.
      char landed[PATH_MAX + 1];
      const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(file)).c_str(), landed, PATH_MAX);
      ::close(file);
      require(length > 0 && std::string_view(landed, static_cast<std::size_t>(length)) == copy.native(),
              "a made file is where it was named", copy.native());
    } else {
      require(::mkdirat(folder, name, 0700) == 0, "a missing folder is made afresh", copy.native());
      const int below = ::openat(folder, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      require(below >= 0, "a made folder opens", copy.native());
      ::close(folder);
      folder = below;
    }
    ++made;
  }
  require(covered(copy, f.scratch, argument), "a made file lies inside a root", copy.native());
  for (std::size_t i = existing + made; i-- > existing;) {
    const bool is_file = i + 1 == parts.size();
    require(::unlinkat(folder, parts[i].c_str(), is_file ? 0 : AT_REMOVEDIR) == 0, "what was made is removed",
            copy.native());
    const int above = ::openat(folder, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    require(above >= 0, "the folder above opens", copy.native());
    ::close(folder);
    folder = above;
  }
  ::close(folder);
}

void check_accepted(const Argument& argument, const fs::path& accepted) {
  const Fixture& f = fixture();
  const std::string& name = accepted.native();
  require(tarvo::platform::is_absolute_path(accepted), "accepted paths are absolute", name);
  require(tarvo::platform::is_lexically_normal(name), "accepted paths are lexically normal", name);
  require(name.size() < PATH_MAX, "accepted paths fit the system's calls", name);
  require(covered(accepted, f.main, argument), "accepted paths lie inside a root", name);
  const auto again = tarvo::documents::canonical_tool_path(accepted);
  require(again && *again == accepted, "accepted paths are their own canonical form", name);
  const auto expanded = tarvo::platform::expand_home_path(argument.text);
  require(expanded.has_value(), "an accepted argument expands", name);
  const auto key = tarvo::documents::canonical_tool_path(*expanded);
  require(key && *key == accepted, "the comparison key is the accepted form", name);
  const std::size_t existing = existing_names(accepted);
  if (existing < static_cast<std::size_t>(std::distance(accepted.begin(), accepted.end()))) {
    create_in_scratch(accepted, existing, argument);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Fixture& f = fixture();
  const Argument argument = argument_from(data, size);
  const auto first = check(argument);
  const auto second = check(argument);
  require(first == second, "the same answer twice", argument.text);
  if (first) check_accepted(argument, *first);
  // The kernel's own answer for the normalised argument: where it resolves
  // inside a root, that name is the one accepted.
  const auto expanded = tarvo::platform::expand_home_path(argument.text);
  if (expanded && tarvo::platform::is_absolute_path(*expanded)) {
    const fs::path normal = tarvo::platform::normalize_path_lexically(*expanded);
    const std::string resolved = kernel_name(normal);
    if (!resolved.empty() && covered(resolved, f.main, argument)) {
      require(first && first->native() == resolved, "a path the kernel resolves inside a root is accepted",
              argument.text + " -> " + (first ? first->native() : first.error()));
    }
  }
  return 0;
}
