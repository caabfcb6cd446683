/*
 * Works out how to start the rasteriser and uses it to turn a range of PDF pages into decoded
 * images. render_pdf_pages takes the rasteriser from the document runtime, has
 * pdf_renderer_command turn it into a program with leading arguments, runs that into a private
 * temporary folder and decodes the files it finds there. The folder object must live until the
 * last file is decoded.
 */
#include "documents/verification/pdf_rasteriser.hpp"

#include "common/files/regular_file.hpp"
#include "documents/runtime/runtime_locator.hpp"
#include "platform/files/private_temp_dir.hpp"
#include "platform/process/child_process.hpp"

#include <sys/stat.h>

#include <algorithm>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRasterScriptName = "pdf-raster.py";
// A 2048-pixel page as PNG stays far below this.
constexpr std::size_t kPageFileLimit = 64u << 20;

// stat follows symbolic links, so a link to a regular file passes; a path that cannot be examined
// counts as none.
bool names_regular_file(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

tl::expected<RendererCommand, std::string> pdf_renderer_command(const fs::path& rasteriser) {
  if (rasteriser.filename() != kRasterScriptName) return RendererCommand{rasteriser, {}};
  // The interpreter is located from the script's folder, so a bare "pdf-raster.py" cannot be
  // resolved.
  if (!rasteriser.has_parent_path()) return tl::unexpected(std::string("Invalid PDF renderer path"));
  const fs::path interpreter = rasteriser.parent_path() / "python/bin/python3";
  if (!names_regular_file(interpreter)) return tl::unexpected(std::string("Bundled PDF renderer Python is unavailable"));
  // -I keeps Python environment variables and the user's site packages out of the run; -B stops it
  // from writing bytecode files.
  return RendererCommand{interpreter, {"-I", "-B", rasteriser.string()}};
}

tl::expected<std::vector<RgbaImage>, std::string> render_pdf_pages(const fs::path& pdf, std::uint32_t first,
                                                                   std::uint32_t last, std::uint32_t long_side,
                                                                   std::chrono::milliseconds deadline) {
  const DocumentRuntimeStatus runtime = document_runtime_resolve();
  if (!runtime.pdftoppm) return tl::unexpected(std::string("PDF renderer unavailable"));
  auto folder = platform::PrivateTempDir::create();
  if (!folder) return tl::unexpected(folder.error());
  auto command = pdf_renderer_command(*runtime.pdftoppm);
  if (!command) return tl::unexpected(command.error());
  for (std::string argument : {std::string("-png"), std::string("-scale-to"), std::to_string(long_side),
                               std::string("-f"), std::to_string(first), std::string("-l"), std::to_string(last),
                               pdf.string(), (folder->path() / "page").string()}) {
    // Appended, so that with the script the interpreter's flags and the script path stay in front.
    command->arguments.push_back(std::move(argument));
  }
  auto run = platform::run_child_process(
      {command->program, command->arguments, platform::child_environment({}), deadline});
  if (!run) return tl::unexpected(run.error());
  if (run->end == platform::ChildEnd::TimedOut) return tl::unexpected(std::string("PDF render timed out"));
  if (!run->succeeded()) return tl::unexpected(std::string("Unable to render the selected PDF pages"));

  std::error_code error;
  std::vector<fs::path> files;
  // increment(error) reports a failure instead of throwing; the loop then stops and the check
  // below returns the message.
  for (fs::directory_iterator entries(folder->path(), error), end; !error && entries != end; entries.increment(error)) {
    files.push_back(entries->path());
  }
  if (error) return tl::unexpected(error.message());
  // Text order is page order because pdftoppm pads the numbers to one width: "page-02" sorts
  // before "page-10".
  std::sort(files.begin(), files.end());
  // Pages 5 to 7 must give 7 - 5 + 1 = 3 files. A range reaching past the document's end gives
  // fewer and fails here, so callers never get a shortened list.
  if (files.size() != static_cast<std::size_t>(last) - first + 1) {
    return tl::unexpected(std::string("Renderer returned an incomplete page range"));
  }
  std::vector<RgbaImage> images;
  for (const fs::path& file : files) {
    auto bytes = common::read_regular_file(file, kPageFileLimit);
    if (!bytes) return tl::unexpected(bytes.error().message);
    auto image = decode_rgba_image(*bytes);
    if (!image) return tl::unexpected(image.error());
    images.push_back(std::move(*image));
  }
  return images;
}

}  // namespace tarvo::documents
