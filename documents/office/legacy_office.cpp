// LibreOffice opens the compound file in its confinement (no network, only
// its own folders), so a picture or object the file links is not loaded
// there: it saves such a link as an external relationship, which the gate
// then takes out and names.

#include "documents/office/legacy_office.hpp"

#include "common/text/ascii.hpp"
#include "documents/runtime/runtime_locator.hpp"
#include "documents/runtime/runtime_missing.hpp"
#include "documents/runtime/soffice_command.hpp"
#include "documents/runtime/soffice_input_gate.hpp"
#include "documents/runtime/warm_soffice_profile.hpp"
#include "documents/verification/conversion_chain.hpp"
#include "documents/verification/legacy_words_audit.hpp"
#include "platform/files/private_temp_dir.hpp"

#include <fmt/format.h>

namespace tarvo::documents {

namespace fs = std::filesystem;

namespace {

// `extension` and `package` are lowercase and without a dot. `package` also forms the name under
// which the converted file is looked for, so it must agree with the output extension that opens
// `filter`.
struct LegacyForm {
  std::string_view extension;
  std::string_view package;
  std::string_view filter;
};

constexpr LegacyForm kLegacyForms[] = {{"doc", "docx", "docx:MS Word 2007 XML"},
                                       {"xls", "xlsx", "xlsx:Calc MS Excel 2007 XML"},
                                       {"ppt", "pptx", "pptx:Impress MS PowerPoint 2007 XML"}};

// The match is exact, so callers pass the extension lowercase and without its dot. The pointer
// refers to the constant table and stays valid; null means the extension is not a legacy one.
const LegacyForm* legacy_form(std::string_view extension) {
  for (const LegacyForm& form : kLegacyForms) {
    if (form.extension == extension) return &form;
  }
  return nullptr;
}

}  // namespace

std::optional<std::string_view> legacy_package_extension(std::string_view extension) {
  const LegacyForm* form = legacy_form(extension);
  if (form == nullptr) return std::nullopt;
  return form->package;
}

tl::expected<fs::path, std::string> legacy_office_package(const fs::path& source, const fs::path& folder,
                                                          std::string_view shown_as, std::vector<std::string>& left_out) {
  // "Report.DOC" gives ".doc" here and "doc" after the dot is dropped, the form the table holds.
  std::string extension = common::ascii_lower(source.extension().string());
  if (!extension.empty()) extension.erase(0, 1);
  const LegacyForm* form = legacy_form(extension);
  if (form == nullptr) return tl::unexpected(fmt::format("{} is not a 97-2003 office file.", shown_as));
  const DocumentRuntimeStatus runtime = document_runtime_resolve();
  if (!runtime.soffice) return tl::unexpected(libreoffice_missing(kLegacyJob));
  auto lease = lease_soffice_profile();
  if (!lease) return tl::unexpected(lease.error());
  auto work = platform::PrivateTempDir::create("tv-legacy-");
  if (!work) return tl::unexpected("create conversion folder: " + work.error());
  // The converter's output and the gate's output get separate folders, as both may carry the same
  // file name.
  const fs::path out = work->path() / "out";
  const fs::path gated_folder = work->path() / "gated";
  std::error_code error;
  fs::create_directory(out, error);
  if (!error) fs::create_directory(gated_folder, error);
  if (error) return tl::unexpected("create conversion folder: " + error.message());
  SofficeConversion conversion = soffice_conversion(lease->profile(), *runtime.soffice, runtime.fontconfig.value_or(""),
                                                    source, std::string(form->filter), out);
  conversion.shown_as = std::string(shown_as);
  conversion.compound = CompoundFiles::kSavedAsPackage;
  auto run = soffice_command_env(conversion);
  if (!run) return tl::unexpected(run.error());
  // LibreOffice names its output after the input's stem, so "report.xls" is expected as
  // "report.xlsx" in `out`.
  const fs::path written = out / fmt::format("{}.{}", source.stem().string(), form->package);
  // Success is judged by the file, not by how the process ended; `run` just supplies the ending
  // for the message. The lease is spoiled first, because the profile took part in a conversion
  // that gave no document.
  if (!is_nonempty_file(written)) {
    lease->spoil();
    return tl::unexpected(fmt::format("LibreOffice did not read {} as a document: {}.", shown_as,
                                      soffice_end_text(*run, kRendererDeadline)));
  }
  // the package is a document LibreOffice opens next, and the user may get it
  auto gated = gate_soffice_input(written, gated_folder, shown_as);
  if (!gated) return tl::unexpected(gated.error());
  // converted means checked: the package must hold the words the old file's
  // own reader finds in it
  auto audit = audit_legacy_package(source, gated->path, shown_as);
  // Two different refusals: the first means the audit could not be carried out, the second that it
  // was and returned a finding. Either one withholds the package.
  if (!audit) return tl::unexpected(audit.error() + ".");
  if (*audit) return tl::unexpected(**audit + ".");
  // Reached after the gate and the audit have passed, so a refusal by either leaves the caller's
  // list as it was. Earlier entries are kept, and a failure of the copy below comes after the list
  // has grown.
  left_out.insert(left_out.end(), gated->left_out.begin(), gated->left_out.end());
  // The result keeps the source's stem and replaces a file of that name already in `folder`.
  const fs::path package = folder / written.filename();
  if (fs::copy_file(gated->path, package, fs::copy_options::overwrite_existing, error); error)
    return tl::unexpected("copy converted document: " + error.message());
  return package;
}

}  // namespace tarvo::documents
