#pragma once

// The browser extensions that may start the browser host, fixed when the
// programs are built: each is a 32-letter extension id and the browser it
// stands for. They decide the host manifest's allowed origins, the browser a
// host records and which profile extension states are read.

#include "browser/bridge/browser_executable.hpp"

#include <array>
#include <string_view>

namespace tarvo::browser {

struct ConfiguredExtension {
  std::string_view id;
  BrowserKind browser;
};

inline constexpr std::array<ConfiguredExtension, 3> kConfiguredExtensions{{
    {"cmpoijdjiebcfpiendedilccohfnmhlf", BrowserKind::edge},
    {"aeeiahmijdibcdhfmoacdmmipbcpeppe", BrowserKind::chrome},
    // The extension the tests load into Chromium (browser/tests/extension):
    // its manifest's public key fixes this id.
    {"pdeikfnnbfekbbcbgblnhcbafihijdhf", BrowserKind::chrome},
}};

}  // namespace tarvo::browser
