// The settings screen's commands through the harness: the runtime
// configuration, the attachment commands' refusals of malformed requests,
// the skill commands, and the browser commands with and without the
// program's resources (then with headless Chromium running the tests'
// extension through the host the harness registered).

#include "browser/host/tests/chromium_instance.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"
#include "tests/support/harness_runner.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tarvo::testing::run_harness;
using tarvo::testing::TempDir;

// The replies in input order, events left out.
std::vector<nlohmann::json> replies(const tarvo::testing::HarnessRun& run) {
  // A non-fatal check: a run that was killed by a signal or exited with another code fails the
  // test here, with the raw wait status printed, but the lines it did print are still parsed.
  // Callers therefore check the number of replies before they index into them.
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
  std::vector<nlohmann::json> out;
  for (const auto& line : run.lines) {
    // With exceptions turned off, a line that is not JSON comes back as a discarded value instead
    // of throwing. It fails the test with the line shown and is left out of the result, so the
    // positions of later replies shift down by one.
    auto parsed = nlohmann::json::parse(line, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << line;
    if (!parsed.is_discarded() && !parsed.contains("event")) out.push_back(std::move(parsed));
  }
  return out;
}

// A missing file gives nullopt and an empty one gives an empty string, so comparing the result
// with expected bytes tells the two apart.
std::optional<std::string> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates the parent folders first, since ofstream does not, and replaces an existing file. The
// temporary stream closes at the end of its statement, so the bytes are on disk before a harness
// is started. The file gets no execute permission.
void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Tests write this file before a run to seed the stored settings and read it afterwards to see
// what a command left there.
fs::path settings_file(const TempDir& home) { return home / "data" / "tarvo" / "settings.json"; }

// The whole reply to a refused command. Tests compare it by equality, so a changed word in the
// message or an additional member in the reply fails them.
nlohmann::json error(std::string_view command, std::string_view text) {
  return {{"cmd", command}, {"error", text}};
}

TEST(RuntimeConfigHarness, AMissingSofficeOverrideIsIgnoredButReportedAsConfigured) {
  TempDir home;
  // The override names a path that does not exist. The expected answer has the source as
  // "configured" because the variable is set, while the soffice path falls back to the system's.
  // Both program paths are this machine's, so the test needs LibreOffice and pdftoppm under
  // /usr/bin.
  const auto run = run_harness(home, "{\"cmd\":\"get_runtime_status\"}\n", {"TARVO_SOFFICE=/missing"});
  const auto answers = replies(run);
  // Fatal, unlike the checks around it: indexing an empty vector below would be undefined
  // behaviour.
  ASSERT_EQ(answers.size(), 1u) << run.lines.size();
  EXPECT_EQ(answers[0]["reply"]["document_runtime"],
            nlohmann::json::parse(R"({"available":true,"fontconfig":"/etc/fonts/fonts.conf","pdftoppm":"/usr/bin/pdftoppm",)"
                                  R"("soffice":"/usr/bin/soffice","source":"configured"})"));
}

TEST(RuntimeConfigHarness, ReportsABundledRuntimeAndNoneAtAll) {
  TempDir home;
  const fs::path runtime = home / "opt" / "DocumentRuntime";
  write_file(runtime / "libreoffice/program/soffice", "#!/bin/sh\n");
  write_file(runtime / "bin/pdftoppm", "#!/bin/sh\n");
  auto answers = replies(run_harness(home, "{\"cmd\":\"get_runtime_status\"}\n",
                                     {"TARVO_DOCUMENT_RUNTIME=" + runtime.string()}));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["reply"]["document_runtime"],
            (nlohmann::json{{"available", true},
                            // The runtime carries no configuration of its own.
                            {"fontconfig", "/etc/fonts/fonts.conf"},
                            {"pdftoppm", (runtime / "bin/pdftoppm").string()},
                            {"soffice", (runtime / "libreoffice/program/soffice").string()},
                            {"source", "bundled"}}));

  // Debian's LibreOffice and poppler hidden from the program, nothing on PATH.
  const std::vector<std::string> hidden = {"/usr/bin/bwrap", "--dev-bind",           "/",     "/",
                                           "--tmpfs",        "/usr/lib/libreoffice", "--tmpfs", "/usr/bin"};
  // The bwrap words go in front of the harness's own command. bwrap applies its mounts in order,
  // so the real root has to be bound before the empty tmpfs folders are laid over the two program
  // folders; the other way round the root would cover them again. The empty PATH closes the
  // remaining way to find the programs.
  answers = replies(run_harness(home, "{\"cmd\":\"get_runtime_status\"}\n", {"PATH="}, hidden));
  ASSERT_EQ(answers.size(), 1u);
  // The system's font configuration is there whatever else is missing.
  EXPECT_EQ(answers[0]["reply"]["document_runtime"],
            nlohmann::json::parse(R"({"available":false,"fontconfig":"/etc/fonts/fonts.conf","pdftoppm":null,)"
                                  R"("soffice":null,"source":"unavailable"})"));
}

TEST(RuntimeConfigHarness, StoresTheExtraExtensionsAsGivenAndReportsThem) {
  TempDir home;
  // Both commands go to one process, one JSON object to a line, so the status shows what the first
  // command left behind. A null llm_model is accepted as no value given, where the next test has
  // an empty string refused.
  const auto run = run_harness(home,
                               R"({"cmd":"apply_runtime_config","args":{"cfg":{"llm_model":null,"extra_extensions":"md, Org"}}})"
                               "\n"
                               R"({"cmd":"get_runtime_status"})"
                               "\n",
                               {"TARVO_EMBEDDING_DIM=1536"});
  const auto answers = replies(run);
  ASSERT_EQ(answers.size(), 2u) << run.lines.size();
  // Success without a result is a "reply" member holding null, which is distinct from having no
  // "reply" at all.
  EXPECT_EQ(answers[0], (nlohmann::json{{"cmd", "apply_runtime_config"}, {"reply", nullptr}}));
  const nlohmann::json& status = answers[1]["reply"];
  EXPECT_EQ(status["extra_extensions"], "md, Org");
  // The value comes from the environment variable passed above, not from the command, and stays a
  // string: a number 1536 would not compare equal.
  EXPECT_EQ(status["embedding_dim"], "1536");  // as text
  EXPECT_EQ(status["llm_model"], nullptr);
  EXPECT_EQ(status["has_api_key"], false);
  // This machine's LibreOffice and pdftoppm.
  EXPECT_EQ(status["document_runtime"], nlohmann::json::parse(R"({"available":true,"fontconfig":"/etc/fonts/fonts.conf",)"
                                                              R"("pdftoppm":"/usr/bin/pdftoppm",)"
                                                              R"("soffice":"/usr/bin/soffice","source":"system"})"));
  // Members in name order, as the front end receives them.
  const std::string line = run.lines.back();
  // The order is checked on the raw text because nlohmann::json sorts member names itself, so the
  // parsed reply would look sorted whatever was sent. The last line is taken as the status reply,
  // since that command was the last one given.
  EXPECT_LT(line.find("\"base_url\""), line.find("\"document_runtime\"")) << line;
  EXPECT_LT(line.find("\"has_api_key\""), line.find("\"image_model\"")) << line;

  // A missing file is read as JSON null rather than as a parse error. Looking up a member of a
  // const null then throws, which gtest reports as a failure of this test.
  const auto saved = nlohmann::json::parse(file_bytes(settings_file(home)).value_or("null"));
  EXPECT_EQ(saved["extra_extensions"], "md, Org");
}

TEST(RuntimeConfigHarness, RefusesManagedValuesAndMisspelledMembersWithoutTouchingTheFile) {
  TempDir home;
  const std::string original = R"({"extra_extensions":"rst","spotlight_hotkey":"Alt+K"})";
  // Written before the harness starts, so that the program loads "rst" at start-up and a later
  // write by a refused command would show.
  write_file(settings_file(home), original);
  // Four requests to refuse, then the status. An empty string and a zero each count as a managed
  // value being set. The second request also carries a permitted extra_extensions, to show that a
  // refusal covers the whole request and "md" is not stored on its own.
  const auto run = run_harness(home,
                               R"({"cmd":"apply_runtime_config","args":{"cfg":{"llm_model":""}}})"
                               "\n"
                               R"({"cmd":"apply_runtime_config","args":{"cfg":{"embedding_dim":0,"extra_extensions":"md"}}})"
                               "\n"
                               R"({"cmd":"apply_runtime_config","args":{"cfg":{"extraExtensions":"md"}}})"
                               "\n"
                               R"({"cmd":"apply_runtime_config","args":{"cfg":{"embedding_dim":-1}}})"
                               "\n"
                               R"({"cmd":"get_runtime_status"})"
                               "\n");
  const auto answers = replies(run);
  ASSERT_EQ(answers.size(), 5u);
  const std::string managed = "AI configuration is managed by your Tarvo administrator";
  EXPECT_EQ(answers[0], error("apply_runtime_config", managed));
  EXPECT_EQ(answers[1], error("apply_runtime_config", managed));
  // The misspelled member is refused by name instead of being ignored. The message lists the six
  // accepted members in a fixed order and is compared in full, so adding or reordering a
  // configuration member means changing this text too.
  EXPECT_EQ(answers[2], error("apply_runtime_config",
                              "invalid args `cfg` for command `apply_runtime_config`: unknown field `extraExtensions`, "
                              "expected one of `llm_model`, `reasoning_effort`, `image_model`, `embedding_model`, "
                              "`embedding_dim`, `extra_extensions`"));
  // A negative dimension fails while the arguments are being read, as it does not fit an unsigned
  // 32-bit integer, so it gets this message and not the one about managed values that zero gets.
  EXPECT_EQ(answers[3], error("apply_runtime_config",
                              "invalid args `cfg` for command `apply_runtime_config`: invalid value: integer `-1`, "
                              "expected u32"));
  // Compared as bytes, so even a rewrite with the same members in another layout would fail.
  EXPECT_EQ(file_bytes(settings_file(home)), original);
  EXPECT_EQ(answers[4]["reply"]["extra_extensions"], "rst");  // exported at start-up, left alone since
}

TEST(RuntimeConfigHarness, ClearRemovesTheSixValuesAndKeepsTheShortcuts) {
  TempDir home;
  // The six configuration values and the two shortcuts. Five of the six are also passed in the
  // environment below, with the same values, so the nulls in the status show that clearing takes
  // effect for both sources.
  write_file(settings_file(home),
             R"({"llm_model":"m","reasoning_effort":"high","image_model":"i","embedding_model":"e",)"
             R"("embedding_dim":64,"extra_extensions":"md","spotlight_hotkey":"Alt+K","screenshot_hotkey":"Alt+J"})");
  const auto run = run_harness(home,
                               R"({"cmd":"clear_runtime_config"})"
                               "\n"
                               R"({"cmd":"get_runtime_status"})"
                               "\n",
                               {"TARVO_LLM_MODEL=m", "TARVO_REASONING_EFFORT=high", "TARVO_IMAGE_MODEL=i",
                                "TARVO_EMBEDDING_MODEL=e", "TARVO_EMBEDDING_DIM=64"});
  const auto answers = replies(run);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], (nlohmann::json{{"cmd", "clear_runtime_config"}, {"reply", nullptr}}));
  const nlohmann::json& status = answers[1]["reply"];
  for (const char* member :
       {"llm_model", "reasoning_effort", "image_model", "embedding_model", "embedding_dim", "extra_extensions"}) {
    EXPECT_EQ(status[member], nullptr) << member;
  }
  EXPECT_EQ(status["spotlight_hotkey"], "Alt+K");
  // Of the eight members seeded, three remain: both shortcuts, and image_model as an explicit
  // null, while the other five cleared members are gone from the file. The comparison is of parsed
  // JSON, so layout and member order do not matter.
  EXPECT_EQ(nlohmann::json::parse(file_bytes(settings_file(home)).value_or("null")),
            nlohmann::json::parse(R"({"image_model":null,"spotlight_hotkey":"Alt+K","screenshot_hotkey":"Alt+J"})"));
}

TEST(SettingsSeamsHarness, AttachmentsRefuseBadRequests) {
  TempDir home;
  // The first request has a path and a name but no content, and is refused with the same message
  // as the one with no arguments: a path stands alone, and a name needs data. The third supplies
  // both name and data, but the data is empty, which gets the message about size.
  const auto run = run_harness(home,
                               R"({"cmd":"chat_stage_attachment","args":{"path":"a","name":"b"}})"
                               "\n"
                               R"({"cmd":"chat_stage_attachment","args":{}})"
                               "\n"
                               R"({"cmd":"chat_stage_attachment","args":{"name":"b","data":""}})"
                               "\n"
                               R"({"cmd":"chat_attachment_preview","args":{"id":"00"}})"
                               "\n"
                               R"({"cmd":"chat_open_attachment_preview","args":{"id":"00"}})"
                               "\n");
  const auto answers = replies(run);
  const std::vector<nlohmann::json> expected = {
      error("chat_stage_attachment", "Supply a file path or filename and base64 content"),
      error("chat_stage_attachment", "Supply a file path or filename and base64 content"),
      error("chat_stage_attachment", "Each attachment must be nonempty and smaller than 50 MB"),
      error("chat_attachment_preview", "Invalid attachment ID"),
      error("chat_open_attachment_preview", "Invalid attachment ID"),
  };
  // Comparing the vectors whole checks number, order and text together, and is well defined with
  // too few replies, so no separate size check is needed.
  EXPECT_EQ(answers, expected);
}

TEST(SkillsHarness, ListInstallAndUninstallAFixtureFolder) {
  TempDir home;
  const fs::path source = home / "downloads" / "version-3";
  // The folder is called version-3 and the front matter says notes. The skill is expected under
  // notes, so its name comes from SKILL.md and not from the folder it was installed from.
  write_file(source / "SKILL.md", "---\nname: notes\ndescription: Take notes.\n---\nWrite it down.\n");
  write_file(source / "scripts" / "run.sh", "#!/bin/sh\n");
  // Built as JSON so that the temporary path is escaped properly. dump() without an indent gives a
  // single line, which the one-command-per-line input requires.
  const nlohmann::json install = {{"cmd", "install_skill_cmd"}, {"args", {{"source", source.string()}}}};
  // The order matters, as each answer depends on the commands before it: list, install, install
  // again, list, uninstall "..", then uninstall notes twice. They are answers 0 to 6 below.
  const auto run = run_harness(home, std::string(R"({"cmd":"list_skills"})") + "\n" + install.dump() + "\n" +
                                         install.dump() + "\n" + R"({"cmd":"list_skills"})" + "\n" +
                                         R"({"cmd":"uninstall_skill_cmd","args":{"name":".."}})" + "\n" +
                                         R"({"cmd":"uninstall_skill_cmd","args":{"name":"notes"}})" + "\n" +
                                         R"({"cmd":"uninstall_skill_cmd","args":{"name":"notes"}})" + "\n");
  const auto answers = replies(run);
  ASSERT_EQ(answers.size(), 7u);
  // Keeps the order of the reply, so comparing the result also checks how the list is sorted.
  const auto names = [](const nlohmann::json& list) {
    std::vector<std::string> out;
    for (const auto& skill : list) out.push_back(skill["name"]);
    return out;
  };
  // Expected in name order. A new built-in skill has to be added here, and if it sorts before
  // "notes" the insertion position further down moves as well.
  const std::vector<std::string> builtin = {"computer-use", "design-review", "documents", "imagegen",
                                            "information-graphics", "pdf", "presentations", "spreadsheets",
                                            "visual-direction"};
  EXPECT_EQ(names(answers[0]["reply"]), builtin);
  // The reply gives the root with symbolic links resolved, so the expected path starts from the
  // canonical home; otherwise the test would fail wherever the temporary folder is reached through
  // a link.
  const fs::path installed = fs::canonical(home.path()) / ".tarvo" / "skills" / "notes";
  // The single script is a shell script, so it is counted but asks for no Python environment.
  EXPECT_EQ(answers[1]["reply"], (nlohmann::json{{"name", "notes"},
                                                 {"description", "Take notes."},
                                                 {"root", installed.string()},
                                                 {"has_scripts", true},
                                                 {"script_count", 1},
                                                 {"source", "user"},
                                                 {"removable", true},
                                                 {"python_env", "not_needed"}}));
  // The second, identical install is refused and the first stays in place, as the listing that
  // follows confirms.
  EXPECT_EQ(answers[2], error("install_skill_cmd",
                              "destination already has a skill named `notes`. Pass overwrite=true to replace it."));
  std::vector<std::string> with_notes = builtin;
  // Position 5 is after the built-ins at 0 to 4, the last being information-graphics, and before
  // pdf, which is where name order puts "notes".
  with_notes.insert(with_notes.begin() + 5, "notes");
  EXPECT_EQ(names(answers[3]["reply"]), with_notes);
  for (const auto& skill : answers[3]["reply"]) {
    const bool notes = skill["name"] == "notes";
    EXPECT_EQ(skill["source"], notes ? "user" : "builtin") << skill["name"];
    EXPECT_EQ(skill["removable"], notes) << skill["name"];
  }
  // The name ".." would lead from the skills folder to its parent. It is answered with false, as
  // for a skill that is not there, and the true in the next answer shows that notes was still
  // installed afterwards.
  EXPECT_EQ(answers[4], (nlohmann::json{{"cmd", "uninstall_skill_cmd"}, {"reply", false}}));
  EXPECT_EQ(answers[5], (nlohmann::json{{"cmd", "uninstall_skill_cmd"}, {"reply", true}}));
  // Removing a skill that is already gone is not an error; false says there was nothing to remove.
  EXPECT_EQ(answers[6], (nlohmann::json{{"cmd", "uninstall_skill_cmd"}, {"reply", false}}));
  EXPECT_FALSE(fs::exists(installed));
}

// A workspace's own skill is told from the user's, and a skill with Python
// scripts says whether its environment has been made.
TEST(SkillsHarness, ListsWhereEachSkillComesFromAndItsPythonEnvironment) {
  TempDir home;
  const fs::path root = home / "projects";
  // A workspace skill with a Python script and no environment made for it, to set against the
  // user's skill below, which has one.
  write_file(root / ".tarvo" / "skills" / "plots" / "SKILL.md", "---\nname: plots\ndescription: Draw.\n---\nDraw.\n");
  write_file(root / ".tarvo" / "skills" / "plots" / "scripts" / "plot.py", "print(1)\n");
  write_file(home / ".tarvo" / "skills" / "tables" / "SKILL.md", "---\nname: tables\ndescription: Tabulate.\n---\nT.\n");
  write_file(home / ".tarvo" / "skills" / "tables" / "scripts" / "make.py", "print(2)\n");
  // This file is what separates "ready" from "not_prepared": the environment belongs to the skill
  // by name, under skill-envs, and no such file is made for plots. It is a stub, so the status is
  // expected without a working interpreter.
  write_file(home / ".tarvo" / "skill-envs" / "tables" / "bin" / "python", "#!/bin/sh\n");
  // Records the folder as a workspace in the program's database. It has to come before the run,
  // since the harness learns of the projects folder, and so of plots, from there.
  const auto seeded = tarvo::testing::seed_workspace(home / "data" / "tarvo" / "tarvo.db", "W", root);
  ASSERT_TRUE(seeded) << seeded.error();
  const auto answers = replies(run_harness(home, std::string(R"({"cmd":"list_skills"})") + "\n"));
  ASSERT_EQ(answers.size(), 1u);
  // Keyed by name, so the order of the list plays no part here. A skill missing from the reply is
  // looked up as a default row of empty strings and false, which equals none of the expected rows,
  // so its absence fails the check without a crash.
  std::map<std::string, std::tuple<std::string, bool, std::string>> seen;
  for (const auto& skill : answers[0]["reply"]) {
    seen[skill["name"]] = {skill["source"], skill["removable"], skill["python_env"]};
  }
  using Row = std::tuple<std::string, bool, std::string>;
  EXPECT_EQ(seen["plots"], (Row{"workspace", false, "not_prepared"}));
  EXPECT_EQ(seen["tables"], (Row{"user", true, "ready"}));
  EXPECT_EQ(seen["pdf"], (Row{"builtin", false, "not_needed"}));
}

TEST(BrowserHarness, PreferenceAndSetupAnswerWithoutTheProgramsResources) {
  TempDir home;
  // Chrome is installed, Edge is not.
  write_file(home / "bin" / "google-chrome", "#!/bin/sh\n");
  ::chmod((home / "bin" / "google-chrome").c_str(), 0755);
  const fs::path preferences = home / ".tarvo" / "browser" / "preferences.json";
  // Seeded with the other browser, so that a write made by a refused command would be noticed.
  write_file(preferences, R"({"preferred_browser":"edge"})");

  // PATH holds nothing but the folder with the stub, so the machine's own browsers are not found
  // through it. The first request is refused for its capital letter alone, as "chrome" is accepted
  // further down. The setup request for Edge fails on the missing browser before resources are
  // looked at, while the one for Chrome gets past that and fails on the missing host.
  const auto run = run_harness(home,
                               R"({"cmd":"browser_set_default","args":{"browser":"Chrome"}})"
                               "\n"
                               R"({"cmd":"browser_open_extension_setup","args":{"browser":"edge"}})"
                               "\n"
                               R"({"cmd":"browser_open_extension_setup","args":{"browser":"chrome"}})"
                               "\n"
                               R"({"cmd":"browser_status"})"
                               "\n"
                               R"({"cmd":"browser_install_native_host"})"
                               "\n"
                               R"({"cmd":"browser_set_preferences","args":{"locale":"zh","theme":"dark","palette":{}}})"
                               "\n",
                               {"PATH=" + (home / "bin").string()});
  const auto answers = replies(run);
  // The harness has no resource folder: neither the host program nor the
  // extension's files are there.
  const std::string no_host = "Tarvo Browser Host resources are missing. Reinstall Tarvo.";
  const std::string no_extension = "Tarvo Browser extension resources are missing";
  const std::vector<nlohmann::json> expected = {
      error("browser_set_default", "browser protocol error: unknown browser preference"),
      error("browser_open_extension_setup", "Selected browser is not installed"),
      error("browser_open_extension_setup", no_host),
      error("browser_status", no_extension),
      error("browser_install_native_host", no_host),
      {{"cmd", "browser_set_preferences"}, {"reply", false}},
  };
  EXPECT_EQ(answers, expected);
  EXPECT_EQ(file_bytes(preferences), R"({"preferred_browser":"edge"})");

  // A valid choice is stored, in one piece, before the status is asked for.
  const auto stored = run_harness(home, R"({"cmd":"browser_set_default","args":{"browser":"chrome"}})"
                                        "\n");
  // The command still answers with an error, because the status it would return needs the
  // extension's files. The error therefore does not mean that the choice was lost: the file
  // already holds it.
  EXPECT_EQ(replies(stored), std::vector<nlohmann::json>{error("browser_set_default", no_extension)});
  EXPECT_EQ(file_bytes(preferences), R"({"preferred_browser":"chrome"})");
  std::vector<std::string> names;
  // Lists the folder to show that no temporary file is left beside the preferences after the
  // write.
  for (const auto& entry : fs::directory_iterator(preferences.parent_path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"preferences.json"});
}

TEST(BrowserHarness, TheInstalledHostIsStartedByChromiumAndReportedConnected) {
  TempDir home;
  // The program's resources as an installed program has them beside itself.
  const fs::path resources = home / "resources";
  // copy_file does not create folders, so each target folder is made first.
  fs::create_directories(resources / "Helpers");
  // The real host program, since Chromium has to start it later. copy_file carries the permissions
  // over, so the copy stays executable.
  fs::copy_file(TARVO_BROWSER_HOST, resources / "Helpers" / "tarvo-browser-host");
  fs::create_directories(resources / "BrowserExtension");
  fs::copy_file(fs::path(TARVO_TEST_EXTENSION) / "manifest.json", resources / "BrowserExtension" / "manifest.json");
  const fs::path runtime = home / "runtime";
  // Shared by the harness runs below, so that they see the same resources and configuration. The
  // runtime folder is also handed to Chromium, which makes the host write its connection record
  // where the harness looks for it.
  const std::vector<std::string> environment = {
      "TARVO_HARNESS_RESOURCES=" + resources.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
      "XDG_RUNTIME_DIR=" + (home / "run").string(), "TARVO_BROWSER_RUNTIME_DIR=" + runtime.string()};

  // Has to run before Chromium starts, as it puts in place the manifest through which the browser
  // finds the host.
  const auto installed = run_harness(home,
                                     R"({"cmd":"browser_install_native_host"})"
                                     "\n",
                                     environment);
  const auto installed_answers = replies(installed);
  ASSERT_EQ(installed_answers.size(), 1u);
  ASSERT_TRUE(installed_answers[0].contains("reply")) << installed_answers[0].dump();
  EXPECT_EQ(installed_answers[0]["reply"]["native_host_installed"], true);
  // No browser is running yet; the same status is asked for again once one has connected.
  EXPECT_EQ(installed_answers[0]["reply"]["any_extension_connected"], false);
  const fs::path manifest = home / "state" / "Tarvo" / "Browser" / "com.tarvo.browser.json";
  const auto first = file_bytes(manifest);
  ASSERT_TRUE(first.has_value());
  // Installing a second time must leave the manifest unchanged.
  const auto again = run_harness(home,
                                 R"({"cmd":"browser_install_native_host"})"
                                 "\n",
                                 environment);
  ASSERT_EQ(replies(again).size(), 1u);
  EXPECT_EQ(file_bytes(manifest), first) << "byte for byte";
  // The exact text: members in name order, an indent of two spaces and no newline at the end. The
  // path is absolute and points into the resource folder, so the expected value is built from this
  // run's temporary folder.
  EXPECT_EQ(*first, "{\n"
                    "  \"allowed_origins\": [\n"
                    "    \"chrome-extension://flaocgdhihbopnjlgbmehckgpdkplmbg/\",\n"
                    "    \"chrome-extension://aeeiahmijdibcdhfmoacdmmipbcpeppe/\",\n"
                    "    \"chrome-extension://cmpoijdjiebcfpiendedilccohfnmhlf/\",\n"
                    "    \"chrome-extension://pdeikfnnbfekbbcbgblnhcbafihijdhf/\"\n"
                    "  ],\n"
                    "  \"description\": \"Authenticated bridge between Tarvo and its browser extension\",\n"
                    "  \"name\": \"com.tarvo.browser\",\n"
                    "  \"path\": \"" + (resources / "Helpers" / "tarvo-browser-host").string() + "\",\n"
                    "  \"type\": \"stdio\"\n"
                    "}");
  // Each browser reads manifests from its own configuration folder, so each gets a copy identical
  // to the one under state. The test creates none of these folders itself.
  for (const char* vendor : {"google-chrome", "microsoft-edge", "chromium", "BraveSoftware/Brave-Browser"}) {
    EXPECT_EQ(file_bytes(home / "config" / vendor / "NativeMessagingHosts" / "com.tarvo.browser.json"), first)
        << vendor;
  }
  // The extension in this machine's form: as root, Chromium's system
  // folder is left alone unless Debian's wrapper is there (the harness's
  // system root has none); as an ordinary user, no profile root exists yet.
  EXPECT_FALSE(fs::exists(home / "system" / "usr/share/chromium/extensions"));
  EXPECT_FALSE(fs::exists(home / "state" / "Tarvo" / "Browser" / "registry.json")) << "no browser reads it";
  EXPECT_EQ(installed_answers[0]["reply"]["browsers"][0]["extension_install"]["form"], "load_folder");
  EXPECT_EQ(installed_answers[0]["reply"]["browsers"][0]["extension_install"]["folder"],
            (resources / "BrowserExtension").string());

  // Chromium on its default profile root finds the copy and starts the host.
  tarvo::browser::host::ChromiumInstance chromium(home / "config" / "chromium", std::nullopt, runtime, home.path());
  // Fatal, since the connected status checked below depends on the host having started. The time
  // limit is generous because it covers the launch of a whole browser.
  ASSERT_TRUE(tarvo::testing::wait_until(
      [&] {
        // The overload with an error code yields the end iterator while the folder does not exist
        // yet, instead of throwing, so a missing folder and an empty one both mean "keep waiting".
        std::error_code error;
        return fs::directory_iterator(tarvo::browser::connections_dir(runtime), error) != fs::directory_iterator();
      },
      std::chrono::seconds(60)))
      << "the host Chromium started has written its record";
  // The Chromium object lives until the end of the test, so the connection is still open when this
  // run asks for the status.
  const auto status = run_harness(home,
                                  R"({"cmd":"browser_status"})"
                                  "\n",
                                  environment);
  const auto answers = replies(status);
  ASSERT_EQ(answers.size(), 1u);
  ASSERT_TRUE(answers[0].contains("reply")) << answers[0].dump();
  // The members as the front end receives them, in their order.
  nlohmann::ordered_json shown;
  // The parsed answers have lost the order of members, so the raw line is parsed again into a type
  // that keeps it. The prefix match needs "cmd" to be the first member, with no spaces. If no line
  // matches, the value stays null and the order check below fails.
  for (const auto& line : status.lines) {
    if (line.starts_with(R"({"cmd":"browser_status")")) shown = nlohmann::ordered_json::parse(line)["reply"];
  }
  std::vector<std::string> order;
  for (const auto& [key, value] : shown.items()) order.push_back(key);
  // This order is not alphabetical, unlike the members of a browser entry checked below, so a new
  // member's place has to be chosen and entered here.
  EXPECT_EQ(order, (std::vector<std::string>{"chrome_installed", "edge_installed", "edge_store_available",
                                             "any_extension_connected", "preferred_browser", "browsers",
                                             "chrome_extension_connected", "native_host_installed",
                                             "native_host_auto_setup_available", "automatic_install_available",
                                             "extension_id", "extension_path", "protocol_version",
                                             "connected_instances"}));
  EXPECT_EQ(shown["native_host_installed"], true);
  EXPECT_EQ(shown["chrome_extension_connected"], true);
  EXPECT_EQ(shown["extension_path"], (resources / "BrowserExtension").string());
  // Guards the access to the first entry that follows.
  ASSERT_TRUE(shown["browsers"].is_array() && !shown["browsers"].empty()) << shown.dump();
  const auto& chrome = shown["browsers"][0];
  std::vector<std::string> members;
  for (const auto& [key, value] : chrome.items()) members.push_back(key);
  EXPECT_EQ(members, (std::vector<std::string>{"connected", "connection_diagnostic", "extension_install",
                                               "extension_state", "extension_version", "id", "installed", "name",
                                               "program", "store_url"}));
  EXPECT_EQ(chrome["name"], "Chromium") << "the browser this machine has";
  EXPECT_EQ(chrome["program"], "/usr/bin/chromium");
  // The id names the kind of browser the program works with, not the product found: Chromium fills
  // the "chrome" entry, and so chrome_extension_connected above is true as well.
  EXPECT_EQ(chrome["id"], "chrome");
  EXPECT_EQ(chrome["connected"], true);
  // The entry's version is what the profile's files record of an installed
  // extension; the connected extension tells its own.
  ASSERT_EQ(shown["connected_instances"].size(), 1u);
  EXPECT_EQ(shown["connected_instances"][0]["browser"], "chrome");
  EXPECT_EQ(shown["connected_instances"][0]["version"], "1.0.0");

  // A resource folder that lacks the extension's manifest.
  fs::remove(resources / "BrowserExtension" / "manifest.json");
  // Chromium has not been closed at this point, yet the whole status is an error: missing
  // extension files outweigh an existing connection.
  const auto missing = run_harness(home,
                                   R"({"cmd":"browser_status"})"
                                   "\n",
                                   environment);
  EXPECT_EQ(replies(missing),
            std::vector<nlohmann::json>{error("browser_status", "Tarvo Browser extension resources are missing")});
}

TEST(DialogHarness, ScriptedAnswersPlayTheUserAtEachPicker) {
  TempDir home;
  // A dialog line queues the answer for the next picker and prints no reply, so these seven lines
  // give four replies. Null plays a cancelled dialog. The last command finds no answer left, as
  // the one before it used up the queued paths, and gets an error rather than waiting.
  const auto run = run_harness(home,
                               R"({"dialog":null})"
                               "\n"
                               R"({"cmd":"pick_spotlight_folder","window":"spotlight"})"
                               "\n"
                               R"({"dialog":["/srv/Reports 2026"]})"
                               "\n"
                               R"({"cmd":"pick_spotlight_folder","window":"spotlight"})"
                               "\n"
                               R"({"dialog":["/a/one.png","/b/two.md"]})"
                               "\n"
                               R"({"cmd":"chat_pick_attachment_paths"})"
                               "\n"
                               R"({"cmd":"chat_pick_attachment_paths"})"
                               "\n");
  // The folder picker replies with a single string although its answer was queued as a list, and
  // the attachment picker replies with the list. The braced pair of paths stays an array, because
  // nlohmann builds an object from braces when every element is itself a name and value pair.
  const std::vector<nlohmann::json> expected = {
      {{"cmd", "pick_spotlight_folder"}, {"reply", nullptr}},
      {{"cmd", "pick_spotlight_folder"}, {"reply", "/srv/Reports 2026"}},
      {{"cmd", "chat_pick_attachment_paths"}, {"reply", {"/a/one.png", "/b/two.md"}}},
      error("chat_pick_attachment_paths", "no one answers dialogs in this shell"),
  };
  EXPECT_EQ(replies(run), expected);
}

}  // namespace
