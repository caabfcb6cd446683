// The source is copied under a fixed name into a private folder, so the
// output's name is known whatever the file is called and LibreOffice never
// writes beside the user's file.

#include "documents/office/markup_document.hpp"

#include "documents/runtime/runtime_locator.hpp"
#include "documents/runtime/runtime_missing.hpp"
#include "documents/runtime/soffice_command.hpp"
#include "documents/runtime/warm_soffice_profile.hpp"
#include "platform/files/private_temp_dir.hpp"

#include <fmt/format.h>

namespace tarvo::documents {

namespace fs = std::filesystem;

tl::expected<void, std::string> markup_word_document(const fs::path& source, const fs::path& docx) {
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
  if (fs::copy_file(source, input, error); error) return tl::unexpected("copy source: " + error.message());
  auto run = soffice_command_env(soffice_conversion(lease->profile(), *runtime.soffice, runtime.fontconfig.value_or(""),
                                                    input, "docx:MS Word 2007 XML", out));
  if (!run) return tl::unexpected(run.error());
  const fs::path written = out / "source.docx";
  if (!fs::is_regular_file(written, error) || fs::file_size(written, error) == 0 || error) {
    lease->spoil();
    return tl::unexpected(fmt::format("LibreOffice did not read {} as a document (exit {}): {}", source.filename().string(),
                                      run->exit_code, run->stderr_bytes));
  }
  if (fs::copy_file(written, docx, fs::copy_options::overwrite_existing, error); error)
    return tl::unexpected("copy converted document: " + error.message());
  return {};
}

}  // namespace tarvo::documents
