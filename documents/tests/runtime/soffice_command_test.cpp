// The LibreOffice command line and environment, as a recording stand-in for
// soffice (a script the test writes) receives them, what the run can see and
// reach, and the profile URL.

#include "documents/runtime/soffice_command.hpp"

#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace tarvo::documents {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that can't be opened gives an empty list, not an error, so callers check the size before
// they index into it.
std::vector<std::string> lines_of(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The script records its arguments one per line and its environment, then writes to both output
// streams and exits with 5, so a test can tell that streams and exit code come back unchanged.
fs::path write_recording_soffice(const testing::TempDir& dir) {
  const fs::path script = dir / "soffice";
  // The quoted "$@" keeps "in put.docx" as one argument. The stream is a temporary that closes at
  // the end of this statement, which matters because Linux refuses to execute a file still open
  // for writing.
  std::ofstream(script) << "#!/bin/sh\n"
                        << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << (dir / "args").string() << "'\n"
                        << "env > '" << (dir / "env").string() << "'\n"
                        << "echo converted; echo warn >&2; exit 5\n";
  fs::permissions(script, fs::perms::owner_all);
  std::ofstream(dir / "in put.docx") << "document";
  return script;
}

// The output folder is only named here, not created, and the compound setting keeps its default.
// Tests that depend on either set it up themselves.
SofficeConversion conversion_for(const testing::TempDir& dir, std::string profile, std::string fontconfig) {
  return SofficeConversion{.soffice = dir / "soffice",
                           .input = dir / "in put.docx",
                           .target_format = "pdf",
                           .output_folder = dir / "out",
                           .home_folder = "/tmp/tv-lo-1",
                           .profile_url = std::move(profile),
                           .config_folder = "/tmp/tv-lo-1/xdg-config",
                           .cache_folder = "/tmp/tv-lo-1/xdg-cache",
                           .temp_folder = "/tmp",
                           .fontconfig_file = std::move(fontconfig),
                           .deadline = 30s};
}

TEST(SofficeCommand, PassesTheIsolatedProfileAndPrivateFolders) {
  testing::TempDir dir;
  write_recording_soffice(dir);
  // The lambda limits the variable to the run: it is set while the command starts and restored
  // before the checks below.
  auto run = [&] {
    testing::ScopedEnv forced("SC_FORCE_CALCULATION", "1");
    return soffice_command_env(conversion_for(dir, "file:///tmp/tv-lo-1/", "/etc/tarvo-fonts/fonts.conf"));
  }();
  ASSERT_TRUE(run) << run.error();
  // A nonzero exit is still a result, with its code and output; the error side is for a run that
  // could not be made.
  EXPECT_EQ(run->exit_code, 5);
  EXPECT_EQ(run->stdout_bytes, "converted\n");
  EXPECT_EQ(run->stderr_bytes, "warn\n");
  std::vector<std::string> arguments = lines_of(dir / "args");
  // Nine options and then the document. The size is asserted first because back() on an empty list
  // is undefined.
  ASSERT_EQ(arguments.size(), 10u);
  // LibreOffice opens the gate's copy of the document, named as it is
  const fs::path opened = arguments.back();
  // The folder of the copy isn't known beforehand, so the document is checked on its own and the
  // other nine are compared exactly, order included.
  arguments.pop_back();
  EXPECT_EQ(opened.filename(), "in put.docx");
  EXPECT_NE(opened.parent_path(), dir.path());
  // The cache option drops the profile URL's trailing slash before adding its folder, while
  // UserInstallation keeps the URL as given.
  EXPECT_EQ(arguments,
            (std::vector<std::string>{"-env:UNO_SHARED_PACKAGES_CACHE=file:///tmp/tv-lo-1/tarvo-shared-extension-cache",
                                      "-env:UserInstallation=file:///tmp/tv-lo-1/", "--invisible", "--headless",
                                      "--norestore", "--convert-to", "pdf", "--outdir", (dir / "out").string()}));
  const auto environment = lines_of(dir / "env");
  const std::set<std::string> seen(environment.begin(), environment.end());
  for (const char* expected :
       {"FONTCONFIG_FILE=/etc/tarvo-fonts/fonts.conf", "FONTCONFIG_PATH=/etc/tarvo-fonts", "SAL_DISABLE_OPENCL=1",
        "HOME=/tmp/tv-lo-1", "XDG_RUNTIME_DIR=/tmp/tv-lo-1", "XDG_CONFIG_HOME=/tmp/tv-lo-1/xdg-config", "XDG_CACHE_HOME=/tmp/tv-lo-1/xdg-cache",
        "TMPDIR=/tmp", "TEMP=/tmp", "TMP=/tmp"}) {
    EXPECT_TRUE(seen.contains(expected)) << expected;
  }
  // The variable was set in this process during the run, so its absence shows that it was removed,
  // not merely never there.
  for (const auto& entry : environment) EXPECT_FALSE(entry.starts_with("SC_FORCE_CALCULATION=")) << entry;
}

TEST(SofficeCommand, TrailingSlashesLeaveOnlyTheCacheOptionAndNoFontconfigKeepsTheInherited) {
  testing::TempDir dir;
  write_recording_soffice(dir);
  auto run = [&] {
    testing::ScopedEnv inherited("FONTCONFIG_FILE", "/inherited/fonts.conf");
    return soffice_command_env(conversion_for(dir, "file:///q/tv-lo-2///", ""));
  }();
  ASSERT_TRUE(run) << run.error();
  const auto arguments = lines_of(dir / "args");
  ASSERT_GE(arguments.size(), 2u);
  EXPECT_EQ(arguments[0], "-env:UNO_SHARED_PACKAGES_CACHE=file:///q/tv-lo-2/tarvo-shared-extension-cache");
  EXPECT_EQ(arguments[1], "-env:UserInstallation=file:///q/tv-lo-2///");
  const auto environment = lines_of(dir / "env");
  EXPECT_NE(std::find(environment.begin(), environment.end(), "FONTCONFIG_FILE=/inherited/fonts.conf"),
            environment.end());
  for (const auto& entry : environment) EXPECT_FALSE(entry.starts_with("FONTCONFIG_PATH=")) << entry;
}

// A file of the system's shared data that LibreOffice has no use for: the
// first regular file of /usr/share outside fonts, font settings, its own
// data, locales, time zones and dictionaries.
fs::path unused_shared_file() {
  // Names directly below /usr/share. /usr/share/fonts/a/b.ttf has the relative path fonts/a/b.ttf,
  // whose first part "fonts" rules it out.
  const std::set<std::string> used = {"fonts", "fontconfig", "libreoffice", "locale", "zoneinfo",
                                      "hunspell", "hyphen",   "mythes",      "poppler"};
  std::error_code error;
  // The error_code forms keep an unreadable folder from throwing; a plain ++ on the iterator could
  // throw.
  for (auto it = fs::recursive_directory_iterator("/usr/share", fs::directory_options::skip_permission_denied, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    const fs::path relative = it->path().lexically_relative("/usr/share");
    if (used.contains(relative.begin()->string())) {
      // Nothing below a listed folder could qualify, so this saves walking it.
      it.disable_recursion_pending();
      continue;
    }
    // The file must be readable to this user, or the script's failure to read it would prove
    // nothing about what the run can see.
    if (it->is_regular_file(error) && ::access(it->path().c_str(), R_OK) == 0) return it->path();
  }
  return {};
}

// The run sees its copy of the document and its output folder, no other
// file beside the document and none of the system's shared files it has no
// use for, no network but its own loopback, under the memory and file-size
// bounds; what it writes into the output folder is there afterwards.
TEST(SofficeCommand, TheRunSeesOnlyItsOwnFoldersAndNoNetwork) {
  testing::TempDir dir;
  // The document lies in a folder of its own beside the secret, apart from the script and the
  // output, so only the handling of the input could expose the secret.
  testing::TempDir user;
  std::ofstream(user / "report.docx") << "document";
  std::ofstream(user / "secret.txt") << "secret";
  fs::create_directories(dir / "out");
  const fs::path shared = unused_shared_file();
  ASSERT_FALSE(shared.empty());
  ASSERT_EQ(::access(shared.c_str(), R_OK), 0) << shared;
  const fs::path script = dir / "soffice";
  // The script relies on the argument order: $9 is the output folder and ${10} the document, with
  // braces because $10 means $1 followed by a 0. The extra echo ends the document's line, and sed
  // skips the two header lines of /proc/net/dev.
  std::ofstream(script) << "#!/bin/sh\n"
                        << "{ cat \"${10}\"; echo; cat '" << (user / "secret.txt").string() << "' 2>/dev/null"
                        << " || echo no-secret; cat '" << shared.string() << "' >/dev/null 2>&1 && echo shared"
                        << " || echo no-shared; sed -n '3,$p' /proc/net/dev | cut -d: -f1 | tr -d ' '; grep -E 'Max data size' /proc/self/limits; grep -E 'Max file size' "
                        << "/proc/self/limits; } > \"$9/seen\"\n";
  fs::permissions(script, fs::perms::owner_all);
  SofficeConversion conversion = conversion_for(dir, "file:///tmp/tv-lo-1/", "");
  conversion.input = user / "report.docx";
  auto run = soffice_command_env(conversion);
  ASSERT_TRUE(run) << run.error();
  EXPECT_TRUE(run->succeeded()) << run->stderr_bytes;
  const std::vector<std::string> seen = lines_of(dir / "out" / "seen");
  // Each network interface adds a line, so a second one beside "lo" already fails here.
  ASSERT_EQ(seen.size(), 6u) << ::testing::PrintToString(seen);
  EXPECT_EQ(seen[0], "document");
  EXPECT_EQ(seen[1], "no-secret");
  EXPECT_EQ(seen[2], "no-shared") << shared;
  EXPECT_EQ(seen[3], "lo");
  EXPECT_NE(seen[4].find(std::to_string(kSofficeMemoryBound)), std::string::npos) << seen[4];
  EXPECT_NE(seen[5].find(std::to_string(kSofficeOutputBound)), std::string::npos) << seen[5];
}

// A compound file reaches soffice only in a run that saves it as its
// package, and only when the caller asked for that; any other run refuses
// it before soffice starts.
TEST(SofficeCommand, ACompoundFileIsOnlySavedAsItsPackage) {
  testing::TempDir dir;
  write_recording_soffice(dir);
  // The recording script never reads the document, so a signature followed by zeros is enough.
  std::ofstream(dir / "old.doc", std::ios::binary) << kCompoundFileSignature << std::string(504, '\0');
  const struct Case {
    const char* format;
    CompoundFiles compound;
    bool runs;
  } cases[] = {
      {"docx:MS Word 2007 XML", CompoundFiles::kSavedAsPackage, true},
      {"pdf", CompoundFiles::kSavedAsPackage, false},
      {"docx:MS Word 2007 XML", CompoundFiles::kRefused, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    // The first row leaves a record behind; without this the refused rows would find it and seem
    // to have started soffice.
    fs::remove(dir / "args");
    SofficeConversion conversion = conversion_for(dir, "file:///tmp/tv-lo-1/", "");
    conversion.input = dir / "old.doc";
    conversion.target_format = c.format;
    conversion.compound = c.compound;
    auto run = soffice_command_env(conversion);
    // The script exits with 5 even when it runs, so the check is for a result, not for success.
    EXPECT_EQ(run.has_value(), c.runs) << (run ? "" : run.error());
    EXPECT_EQ(fs::exists(dir / "args"), c.runs);
  }
}

TEST(SofficeCommand, AMissingProgramIsAStartError) {
  testing::TempDir dir;
  // Neither the script nor the document was written here, and the error expected is the one about
  // starting the program.
  auto run = soffice_command_env(conversion_for(dir, "file:///tmp/tv-lo-1/", ""));
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), "start LibreOffice renderer: No such file or directory (os error 2)");
}

TEST(QaProfileUrl, IsTheCanonicalPathPercentEncoded) {
  testing::TempDir dir;
  fs::create_directories(dir / "tv-lo-a b%");
  fs::create_symlink(dir / "tv-lo-a b%", dir / "link");
  // The temporary folder may itself be reached through a link, so the expected URL is built from
  // its resolved path.
  char resolved[PATH_MAX];
  ASSERT_NE(::realpath(dir.path().c_str(), resolved), nullptr);
  auto url = qa_profile_url(dir / "link");
  ASSERT_TRUE(url) << url.error();
  // The URL names the link's target, not "link". The space becomes %20 and the percent sign %25,
  // and no slash is added at the end.
  EXPECT_EQ(*url, "file://" + std::string(resolved) + "/tv-lo-a%20b%25");
  auto missing = qa_profile_url(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Resolve QA profile: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tarvo::documents
