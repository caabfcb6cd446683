// A program of its own for the full-disk test: in a user and mount namespace
// of its own it puts a small file system over the folder it is given, fills
// it until the disk refuses more (or makes it read-only), then saves one kind
// of document into it and prints the save's error on its standard output.
// The namespace, and the file system with it, ends with the program.
//
//   tarvo_full_disk_save_child <full|read-only> <deck|workbook|docx|pdf|text> <folder>
//
// Exit 0 when the save failed (its error printed), 1 when it succeeded, 2
// on bad arguments, 3 when the file system could not be set up (the reason
// on standard error).

#include "documents/office/workbook_file.hpp"
#include "documents/office/workbook_spec.hpp"
#include "documents/presentation/model/deck.hpp"
#include "documents/presentation/model/deck_file.hpp"
#include "documents/runtime/runtime_locator.hpp"
#include "documents/writers/document_file_writer.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

bool write_text(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return ::close(fd) == 0 && written;
}

// The namespace, the small file system over `folder`, and the fault.
bool set_up(const fs::path& folder, bool full) {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  if (!write_text("/proc/self/setgroups", "deny") || !write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
    return false;
  }
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  if (::mount("tarvo-full", folder.c_str(), "tmpfs", 0, "size=256k,mode=0755") != 0) return false;
  if (!full) return ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  const int fd = ::open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::vector<char> block(4096, 'x');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  const int fault = errno;
  ::close(fd);
  return fault == ENOSPC;
}

tl::expected<std::uint64_t, std::string> save(const std::string& kind, const fs::path& folder) {
  using namespace tarvo::documents;
  const std::vector<std::string> roots = {folder.string()};
  if (kind == "deck") {
    auto deck = deserialize_presentation_slides(
        {{"title", "t"},
         {"slides",
          {{{"elements",
             {{{"type", "text"}, {"x", 40}, {"y", 40}, {"width", 400}, {"height", 60}, {"text", "Harbour plan"}}}}}}}});
    if (!deck) return tl::unexpected("deck: " + deck.error());
    return save_pptx_file(folder / "plan.pptx", *deck);
  }
  if (kind == "workbook") {
    auto spec = deserialize_workbook_spec(
        {{"sheets", {{{"name", "Sheet1"}, {"rows", {{{{"type", "text"}, {"value", "Harbour plan"}}}}}}}}});
    if (!spec) return tl::unexpected("workbook: " + spec.error().text());
    return save_xlsx_file(folder / "plan.xlsx", *spec);
  }
  const std::string extension = kind == "docx" ? "docx" : kind == "pdf" ? "pdf" : "txt";
  // the built-in PDF writer, whatever LibreOffice this machine has
  RuntimeSearchInputs hidden;
  hidden.variable = [](std::string_view) { return std::optional<std::string>{}; };
  hidden.is_file = [](const fs::path&) { return false; };
  auto written = write_document_file(folder / ("plan." + extension), "# Harbour plan\n\nThe quays.\n", roots, hidden);
  if (!written) return tl::unexpected(written.error());
  return written->bytes_written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string mode = argv[1];
  if (mode != "full" && mode != "read-only") return 2;
  const fs::path folder = argv[3];
  if (!set_up(folder, mode == "full")) {
    std::fprintf(stderr, "no small file system here: %s\n", std::strerror(errno));
    return 3;
  }
  auto saved = save(argv[2], folder);
  if (saved) return 1;
  std::printf("%s\n", saved.error().c_str());
  return 0;
}
