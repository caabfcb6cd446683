// The source is copied under a fixed name into a private folder, so the
// output's name is known whatever the file is called and LibreOffice never
// writes beside the user's file.

#include "documents/office/markup_document.hpp"

#include "common/files/atomic_file.hpp"
#include "common/files/regular_file.hpp"
#include "common/text/ascii.hpp"
#include "documents/office/page_pictures.hpp"
#include "documents/runtime/runtime_locator.hpp"
#include "documents/runtime/runtime_missing.hpp"
#include "documents/runtime/soffice_command.hpp"
#include "documents/runtime/soffice_input_gate.hpp"
#include "documents/runtime/warm_soffice_profile.hpp"
#include "documents/verification/conversion_chain.hpp"
#include "documents/verification/converted_output_audit.hpp"
#include "platform/files/private_temp_dir.hpp"

#include <fmt/format.h>

namespace tarvo::documents {

namespace fs = std::filesystem;

// A page is read whole to embed its pictures, as the gate reads it.
constexpr std::size_t kMaxPageBytes = std::size_t{24} << 20;

tl::expected<std::vector<std::string>, std::string> markup_word_document(const fs::path& source, const fs::path& docx,
                                                                         std::span<const std::string> roots) {
  const DocumentRuntimeStatus runtime = document_runtime_resolve();
  if (!runtime.soffice) return tl::unexpected(libreoffice_missing(kMarkupJob));
  auto lease = lease_soffice_profile();
  if (!lease) return tl::unexpected(lease.error());
  auto work = platform::PrivateTempDir::create("tv-markup-");
  if (!work) return tl::unexpected("create conversion folder: " + work.error());
  const fs::path out = work->path() / "out";
  std::error_code error;
  if (fs::create_directory(out, error); error) return tl::unexpected("create conversion folder: " + error.message());
  const fs::path input = work->path() / ("source" + source.extension().string());
  const std::string extension = common::ascii_lower(source.extension().string());
  std::vector<std::string> left_out;
  if (extension == ".html" || extension == ".htm") {
    auto page = common::read_regular_file(source, kMaxPageBytes);
    if (!page) return tl::unexpected("read " + source.filename().string() + ": " + page.error().message);
    EmbeddedPage embedded = embed_page_pictures(std::move(*page), source.parent_path(), roots);
    left_out = std::move(embedded.left_out);
    if (auto written = common::replace_file_atomically(input, embedded.page); !written) {
      return tl::unexpected("copy source: " + written.error());
    }
  } else if (fs::copy_file(source, input, error); error) {
    return tl::unexpected("copy source: " + error.message());
  }
  SofficeConversion conversion = soffice_conversion(lease->profile(), *runtime.soffice, runtime.fontconfig.value_or(""),
                                                    input, "docx:MS Word 2007 XML", out);
  conversion.shown_as = source.filename().string();
  conversion.left_out = &left_out;
  auto run = soffice_command_env(conversion);
  if (!run) return tl::unexpected(run.error());
  const fs::path written = out / "source.docx";
  if (!fs::is_regular_file(written, error) || fs::file_size(written, error) == 0 || error) {
    lease->spoil();
    return tl::unexpected(fmt::format("LibreOffice did not read {} as a document: {}.", source.filename().string(),
                                      soffice_end_text(*run, kRendererDeadline)));
  }
  // what it wrote holds the source's words, or it is not the document
  auto lost = audit_converted_words(source, written, source.filename().string());
  if (!lost) return tl::unexpected(lost.error());
  if (*lost) return tl::unexpected(fmt::format("{} was not converted: {}.", source.filename().string(), **lost));
  // what LibreOffice wrote passes the gate on its way out: it writes a
  // picture it could not embed as a link to where it looked
  const fs::path gated_folder = work->path() / "gated";
  if (fs::create_directory(gated_folder, error); error) return tl::unexpected("create conversion folder: " + error.message());
  auto gated = gate_soffice_input(written, gated_folder, source.filename().string());
  if (!gated) return tl::unexpected(gated.error());
  left_out.insert(left_out.end(), gated->left_out.begin(), gated->left_out.end());
  if (fs::copy_file(gated->path, docx, fs::copy_options::overwrite_existing, error); error)
    return tl::unexpected("copy converted document: " + error.message());
  return left_out;
}

}  // namespace tarvo::documents
