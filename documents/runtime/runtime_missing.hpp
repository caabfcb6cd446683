#pragma once

// What a user is told when a document job needs LibreOffice and this
// machine has none: its name, the Debian packages that bring it (those
// scripts/install-deps installs) and what still works without it.

#include <string>
#include <string_view>

namespace tarvo::documents {

inline constexpr std::string_view kLibreOfficeInstallCommand =
    "sudo apt-get install libreoffice-core-nogui libreoffice-writer-nogui libreoffice-calc-nogui "
    "libreoffice-impress-nogui";

inline constexpr std::string_view kWithoutLibreOffice =
    "Without it, Tarvo still writes DOCX, XLSX, PPTX, Markdown and text files and PDFs from Markdown without "
    "pictures, and verify_document still checks a document's text and package.";

// "{job} needs LibreOffice, which is not installed on this machine. Install
// it with `{command}`. {what still works}"
inline std::string libreoffice_missing(std::string_view job) {
  std::string text(job);
  text += " needs LibreOffice, which is not installed on this machine. Install it with `";
  text += kLibreOfficeInstallCommand;
  text += "`. ";
  text += kWithoutLibreOffice;
  return text;
}

}  // namespace tarvo::documents
