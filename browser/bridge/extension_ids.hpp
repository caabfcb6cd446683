#pragma once

// The browser extensions that may start the browser host, fixed when the
// programs are built: each is a 32-letter extension id and the browser it
// stands for. They decide the host manifest's allowed origins, the browser a
// host records and which profile extension states are read.

#include "browser/bridge/browser_executable.hpp"
#include "browser/bridge/build_options.hpp"

#include <array>
#include <string_view>

namespace tarvo::browser {

struct ConfiguredExtension {
  std::string_view id;
  BrowserKind browser;
};

// The Edge Add-ons id, the Chrome Web Store id, and the id of the extension
// as shipped beside the program (browser/extension): its manifest's public
// key fixes that id whatever folder it is loaded from.
inline constexpr std::string_view kEdgeStoreExtensionId = "cmpoijdjiebcfpiendedilccohfnmhlf";
inline constexpr std::string_view kChromeStoreExtensionId = "aeeiahmijdibcdhfmoacdmmipbcpeppe";
inline constexpr std::string_view kShippedExtensionId = "flaocgdhihbopnjlgbmehckgpdkplmbg";

#if TARVO_BROWSER_TRUST_TEST_EXTENSION
// The extension the tests load into Chromium (browser/tests/extension). Its
// key is in the repository, so only a build made for tests trusts it.
inline constexpr std::string_view kTestExtensionId = "pdeikfnnbfekbbcbgblnhcbafihijdhf";
inline constexpr std::array<ConfiguredExtension, 4> kConfiguredExtensions{{
    {kEdgeStoreExtensionId, BrowserKind::edge},
    {kChromeStoreExtensionId, BrowserKind::chrome},
    {kShippedExtensionId, BrowserKind::chrome},
    {kTestExtensionId, BrowserKind::chrome},
}};
#else
inline constexpr std::array<ConfiguredExtension, 3> kConfiguredExtensions{{
    {kEdgeStoreExtensionId, BrowserKind::edge},
    {kChromeStoreExtensionId, BrowserKind::chrome},
    {kShippedExtensionId, BrowserKind::chrome},
}};
#endif

}  // namespace tarvo::browser
