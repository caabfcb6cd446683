// Where the document runtime is found: a table of file layouts and variables
// handed to the locator, and one resolve on this machine's own install.

#include "documents/runtime/runtime_locator.hpp"

#include "common/config_env.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <set>
#include <string>

namespace tarvo::documents {
namespace {

// One row of the table. The variables and files listed here are what the callbacks in inputs_for
// answer from, so a row states its whole imagined machine and a path left out of it does not exist
// for the locator.
struct Case {
  const char* name;
  // An empty value is not the same as an absent key. The row that sets TARVO_DOCUMENT_RUNTIME to
  // "" still expects "configured", while a row without any variable gets "system" for the same
  // /usr/bin/soffice.
  std::map<std::string, std::string> variables;
  // Full path strings, matched exactly. Folders need no entry of their own. The bare "soffice" in
  // the row with PATH ":/x:" is a decoy: it would be found if an empty PATH entry were joined with
  // the program name.
  std::set<std::string> files;
  const char* expected;  // the status as JSON
};

// The two callbacks keep a reference to the case, so the returned inputs must not outlive it. The
// loop below keeps to this by using them within one expression while its array is alive.
RuntimeSearchInputs inputs_for(const Case& c) {
  RuntimeSearchInputs inputs;
  // The return type is written out because the body returns both std::nullopt and a string, from
  // which a lambda can't deduce one type.
  inputs.variable = [&c](std::string_view name) -> std::optional<std::string> {
    // The map uses the default comparison, which has no lookup by string_view, so a string is
    // built for the search.
    auto found = c.variables.find(std::string(name));
    if (found == c.variables.end()) return std::nullopt;
    return found->second;
  };
  // Rows that put files under /opt/tarvo/DocumentRuntime depend on this folder, and a program
  // found there makes the expected source "bundled".
  inputs.program_folder = "/opt/tarvo";
  // Rows add tarvo/document-runtime below this folder. Programs found there are reported as
  // "system".
  inputs.local_app_data = "/home/u/.local/state";
  // The comparison is on the spelling of the path: a doubled slash or a ".." left in by the
  // locator would miss the entry. The disk is not touched here, so the rows give the same answer
  // whatever is installed.
  inputs.is_file = [&c](const std::filesystem::path& path) { return c.files.contains(path.string()); };
  return inputs;
}

const std::string kPath = "/usr/local/bin:/usr/bin";

// Each program is located separately, and "available" is true just in the rows where both are
// found. With TARVO_PDFTOPPM=/x/raster listed as a file, pdftoppm becomes /x/raster, soffice stays
// /usr/bin/soffice and the source becomes "configured".
TEST(DocumentRuntimeLocator, FindsTheProgramsAndNamesTheirSource) {
  // The source is one word for two paths that may come from different places: a pdftoppm in the
  // managed cache with a soffice beside the program gives "bundled". The fontconfig rows climb
  // from soffice: /r/libreoffice/program/soffice reaches /r/fontconfig/fonts.conf before
  // /fontconfig/fonts.conf, and /etc/fonts/fonts.conf is taken after that climb finds nothing.
  const Case cases[] = {
      {"nothing anywhere", {{"PATH", kPath}}, {},
       R"({"available":false,"fontconfig":null,"pdftoppm":null,"soffice":null,"source":"unavailable"})"},
      {"installed on the system", {{"PATH", kPath}}, {"/usr/bin/soffice", "/usr/bin/pdftoppm"},
       R"({"available":true,"fontconfig":null,"pdftoppm":"/usr/bin/pdftoppm","soffice":"/usr/bin/soffice","source":"system"})"},
      {"fixed folders without PATH", {}, {"/usr/bin/soffice", "/usr/local/bin/pdftoppm"},
       R"({"available":true,"fontconfig":null,"pdftoppm":"/usr/local/bin/pdftoppm","soffice":"/usr/bin/soffice","source":"system"})"},
      {"a missing override is ignored but configures", {{"PATH", kPath}, {"TARVO_SOFFICE", "/missing"}},
       {"/usr/bin/soffice", "/usr/bin/pdftoppm"},
       R"({"available":true,"fontconfig":null,"pdftoppm":"/usr/bin/pdftoppm","soffice":"/usr/bin/soffice","source":"configured"})"},
      {"an override that is a file wins", {{"PATH", kPath}, {"TARVO_PDFTOPPM", "/x/raster"}},
       {"/usr/bin/soffice", "/usr/bin/pdftoppm", "/x/raster"},
       R"({"available":true,"fontconfig":null,"pdftoppm":"/x/raster","soffice":"/usr/bin/soffice","source":"configured"})"},
      {"an empty runtime folder variable still configures", {{"PATH", kPath}, {"TARVO_DOCUMENT_RUNTIME", ""}},
       {"/usr/bin/soffice"},
       R"({"available":false,"fontconfig":null,"pdftoppm":null,"soffice":"/usr/bin/soffice","source":"configured"})"},
      {"beside the program is bundled, before an override", {{"PATH", kPath}, {"TARVO_SOFFICE", "/usr/bin/soffice"}},
       {"/opt/tarvo/DocumentRuntime/libreoffice/program/soffice", "/opt/tarvo/DocumentRuntime/bin/pdftoppm",
        "/usr/bin/soffice", "/usr/bin/pdftoppm"},
       R"({"available":true,"fontconfig":null,"pdftoppm":"/opt/tarvo/DocumentRuntime/bin/pdftoppm","soffice":"/usr/bin/soffice","source":"bundled"})"},
      {"the office program folder comes first in a runtime", {},
       {"/opt/tarvo/DocumentRuntime/bin/soffice", "/opt/tarvo/DocumentRuntime/libreoffice/program/soffice",
        "/opt/tarvo/DocumentRuntime/dependencies/bin/override/pdftoppm"},
       R"({"available":true,"fontconfig":null,"pdftoppm":"/opt/tarvo/DocumentRuntime/dependencies/bin/override/pdftoppm","soffice":"/opt/tarvo/DocumentRuntime/libreoffice/program/soffice","source":"bundled"})"},
      {"bin before the override folder", {},
       {"/opt/tarvo/DocumentRuntime/dependencies/bin/override/soffice", "/opt/tarvo/DocumentRuntime/bin/soffice"},
       R"({"available":false,"fontconfig":null,"pdftoppm":null,"soffice":"/opt/tarvo/DocumentRuntime/bin/soffice","source":"bundled"})"},
      {"local application data has no marker", {},
       {"/home/u/.local/state/tarvo/document-runtime/bin/soffice",
        "/home/u/.local/state/tarvo/document-runtime/bin/pdftoppm"},
       R"({"available":true,"fontconfig":null,"pdftoppm":"/home/u/.local/state/tarvo/document-runtime/bin/pdftoppm","soffice":"/home/u/.local/state/tarvo/document-runtime/bin/soffice","source":"system"})"},
      {"the raster script with its interpreter", {{"TARVO_DOCUMENT_RUNTIME", "/r"}},
       {"/r/bin/pdf-raster.py", "/r/bin/python/bin/python3", "/r/bin/pdftoppm"},
       R"({"available":false,"fontconfig":null,"pdftoppm":"/r/bin/pdf-raster.py","soffice":null,"source":"configured"})"},
      {"the raster script without an interpreter is never tried", {{"TARVO_DOCUMENT_RUNTIME", "/r"}},
       {"/r/bin/pdf-raster.py", "/r/bin/pdftoppm"},
       R"({"available":false,"fontconfig":null,"pdftoppm":"/r/bin/pdftoppm","soffice":null,"source":"configured"})"},
      {"a managed cache folder", {{"TARVO_DOCUMENT_RUNTIME", "/home/u/.cache/tarvo/document-runtime"}},
       {"/home/u/.cache/tarvo/document-runtime/bin/pdftoppm"},
       R"({"available":false,"fontconfig":null,"pdftoppm":"/home/u/.cache/tarvo/document-runtime/bin/pdftoppm","soffice":null,"source":"managed_cache"})"},
      {"markers are read in rule order over both paths", {{"TARVO_DOCUMENT_RUNTIME", "/home/u/.cache/tarvo/document-runtime"}},
       {"/home/u/.cache/tarvo/document-runtime/bin/pdftoppm", "/opt/tarvo/DocumentRuntime/bin/soffice"},
       R"({"available":true,"fontconfig":null,"pdftoppm":"/home/u/.cache/tarvo/document-runtime/bin/pdftoppm","soffice":"/opt/tarvo/DocumentRuntime/bin/soffice","source":"bundled"})"},
      {"empty PATH entries are skipped", {{"PATH", ":/x:"}}, {"soffice", "/x/soffice"},
       R"({"available":false,"fontconfig":null,"pdftoppm":null,"soffice":"/x/soffice","source":"system"})"},
      {"fontconfig beside the runtime", {{"TARVO_DOCUMENT_RUNTIME", "/r"}},
       {"/r/libreoffice/program/soffice", "/r/fontconfig/fonts.conf", "/fontconfig/fonts.conf"},
       R"({"available":false,"fontconfig":"/r/fontconfig/fonts.conf","pdftoppm":null,"soffice":"/r/libreoffice/program/soffice","source":"configured"})"},
      {"fontconfig walk reaches the root", {}, {"/usr/bin/soffice", "/fontconfig/fonts.conf"},
       R"({"available":false,"fontconfig":"/fontconfig/fonts.conf","pdftoppm":null,"soffice":"/usr/bin/soffice","source":"system"})"},
      {"the system's fontconfig after the runtime's own", {}, {"/usr/bin/soffice", "/etc/fonts/fonts.conf"},
       R"({"available":false,"fontconfig":"/etc/fonts/fonts.conf","pdftoppm":null,"soffice":"/usr/bin/soffice","source":"system"})"},
      {"the runtime's fontconfig before the system's", {}, {"/usr/bin/soffice", "/usr/fontconfig/fonts.conf", "/etc/fonts/fonts.conf"},
       R"({"available":false,"fontconfig":"/usr/fontconfig/fonts.conf","pdftoppm":null,"soffice":"/usr/bin/soffice","source":"system"})"},
      // the system's font configuration is there whether LibreOffice is or not
      {"the system's fontconfig without soffice", {}, {"/etc/fonts/fonts.conf"},
       R"({"available":false,"fontconfig":"/etc/fonts/fonts.conf","pdftoppm":null,"soffice":null,"source":"unavailable"})"},
      {"fontconfig named by its variable, even without soffice", {{"TARVO_FONTCONFIG_FILE", "/f/fonts.conf"}},
       {"/f/fonts.conf", "/usr/bin/pdftoppm"},
       R"({"available":false,"fontconfig":"/f/fonts.conf","pdftoppm":"/usr/bin/pdftoppm","soffice":null,"source":"system"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both sides are compared as parsed JSON, so key order in the expected text is free, but a key
    // that is null must still be written out. A failed row doesn't stop the ones after it.
    EXPECT_EQ(runtime_status_json(document_runtime_resolve(inputs_for(c))), nlohmann::json::parse(c.expected));
  }
}

// This one reads the real machine and has no skip: it fails where LibreOffice, pdftoppm or the
// font configuration is absent or lies at another path.
TEST(DocumentRuntimeLocator, FindsThisMachinesLibreOfficeAndPdftoppm) {
  // The instance is shared by the whole process, so it is reset before the resolve rather than
  // after it.
  common::ConfigEnv::instance().reset_for_tests({});
  const DocumentRuntimeStatus status = document_runtime_resolve();
  EXPECT_EQ(runtime_status_json(status),
            nlohmann::json::parse(R"({"available":true,"fontconfig":"/etc/fonts/fonts.conf","pdftoppm":"/usr/bin/pdftoppm",)"
                                  R"("soffice":"/usr/bin/soffice","source":"system"})"));
}

}  // namespace
}  // namespace tarvo::documents
