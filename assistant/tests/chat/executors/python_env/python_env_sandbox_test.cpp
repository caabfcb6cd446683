// check_python_deps and prepare_python_env through the real sandbox: the
// launcher, tarvo-shell-runtime and bubblewrap, with the machine's python3
// and a uv of the test's own (python3 -m venv and pip from a folder of
// wheels the test builds; no network anywhere). The tools run in a small
// stand-in desktop program built beside the build's ShellRuntime folder;
// as root it runs in a private system, where the setup helper makes the
// sandbox accounts without touching the machine's. The tests' folders lie
// in the build folder: /tmp and /var/tmp are the sandbox's own.

#include "assistant/tests/chat/executors/python_env/test_uv.hpp"
#include "assistant/chat/executors/uv_install_note.hpp"
#include "skills/python_env/uv_program.hpp"
#include "tests/support/http_stand_in.hpp"
#include "tests/support/private_system.hpp"
#include "tests/support/shell_runtime_folder.hpp"
#include "tests/support/wait.hpp"
#include "common/crypto/sha256.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tarvo::assistant {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Leaves out bin(), so a call with this path does not see the test's uv. test_path() is the
// variant that does.
constexpr const char* kSystemPath = "/usr/bin:/bin";

using testing::open_tree;
using testing::test_uv_script;

void write_file(const fs::path& path, const std::string& text, fs::perms mode = fs::perms(0644)) {
  testing::write_test_file(path, text, mode);
}

// The search moves on by one character, so overlapping matches count too: "aa" occurs twice in
// "aaa". The log marker it is used for cannot overlap itself.
size_t count_of(const std::string& text, std::string_view part) {
  size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Compares the whole command line as /proc gives it, with a NUL byte after each argument, so the
// caller has to pass the text in that form, including the last NUL.
bool any_process_runs(const std::string& cmdline) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string name = entry->d_name;
    // Only folders named by digits alone are processes; the other entries of /proc are passed
    // over.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end between the listing and this read. The stream then yields an empty text,
    // which matches no real command line, and the walk goes on.
    std::ifstream file("/proc/" + name + "/cmdline", std::ios::binary);
    const std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The loop has no early exit, so the folder handle is closed on the one path that leaves it.
    found = found || line == cmdline;
  }
  ::closedir(proc);
  return found;
}

fs::path scratch_folder(const char* prefix) { return tarvo::testing::folder_in_sight(prefix); }

// Each call starts the probe program anew, with a store in memory. Nothing but files below base_
// therefore carries over from one call to the next, and a test that repeats a call sees just what
// the first one left on disk. The wheels are shared by the suite, while each test has a base_ of
// its own.
class PythonEnvSandboxTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string pattern = scratch_folder("pw").string();
    ASSERT_FALSE(pattern.empty());
    // Stored before the builds start, so that TearDownTestSuite removes the folder even when one
    // of them fails.
    wheels_dir_ = pattern;
    // The builders return a description of what went wrong, and an empty text on success.
    // Comparing with "" puts that description into the failure message.
    const std::string failed = testing::build_test_wheels(wheels_dir_);
    ASSERT_EQ(failed, "");
    ASSERT_EQ(testing::build_hostile_sdist(wheels_dir_), "");
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(wheels_dir_, ignored);
  }

  // The order matters: the private system first, then the folders, then one sandboxed command. As
  // root the machine's fingerprint is taken before any call, so that TearDown can tell whether the
  // test changed the machine.
  void SetUp() override {
    if (::geteuid() == 0) {
      if (auto reason = tarvo::testing::PrivateSystem::unavailable_reason()) {
        // Skipping returns from SetUp at once, with system_ unset and base_ empty. TearDown still
        // runs and therefore checks both before it uses them.
        GTEST_SKIP() << *reason;
      }
      system_ = std::make_unique<tarvo::testing::PrivateSystem>();
      ASSERT_TRUE(system_->ready());
      fingerprint_ = tarvo::testing::machine_fingerprint();
    }
    base_ = scratch_folder("pe");
    ASSERT_FALSE(base_.empty());
    for (const fs::path& folder : {home(), state(), work(), bin(), outside()}) fs::create_directories(folder);
    open_tree(base_);
    ::chmod(outside().c_str(), 0777);
    // The sandbox's setup made current for the roots the tools write, so
    // that the first look-up is not timed with the accounts' creation.
    std::vector<std::string> warm{"probe_request", "true", work().string()};
    const json warmed = call_words(warm, kSystemPath);
    // A reply with an error has no exit_code, so the default of -1 fails the check and prints the
    // reply. A sandbox that cannot start is reported here and not as a puzzling failure in the
    // test's body.
    ASSERT_EQ(warmed.value("exit_code", -1), 0) << warmed.dump();
  }
  void TearDown() override {
    std::error_code ignored;
    if (!base_.empty()) fs::remove_all(base_, ignored);
    if (system_) {
      // Only a run as root has a fingerprint to compare. It has to be the same as before the test,
      // since accounts and setup belong in the private system.
      EXPECT_EQ(tarvo::testing::machine_fingerprint(), fingerprint_);
    }
  }

  fs::path home() const { return base_ / "home"; }
  fs::path state() const { return base_ / "s"; }
  fs::path work() const { return base_ / "work"; }
  fs::path bin() const { return base_ / "bin"; }
  // Its mode is set to 0777, so file permissions alone would let anyone write here. When a command
  // fails to, it is the sandbox that refused.
  fs::path outside() const { return base_ / "outside"; }
  // Lies below the folder that call_words passes as XDG_STATE_HOME. Its tmp folder is where files
  // appear that a sandboxed command writes to its own home or temporary folder.
  fs::path parvi_home() const { return state() / "tarvo" / "ShellSandbox"; }
  // bin() comes first, so a uv or python3 that a test writes there is found before the machine's
  // own.
  std::string test_path() const { return bin().string() + ":" + kSystemPath; }

  // The script is given the folder of wheels built for the suite, which is where it installs
  // packages from. It has an effect only on calls made with test_path().
  void place_test_uv() { write_file(bin() / "uv", test_uv_script(wheels_dir_ / "wheels"), fs::perms(0755)); }

  // The probe program's line for one call, with this test's environment.
  json call(const std::string& tool, const json& arguments, const std::string& path) const {
    // work() is passed as the only root, so it is the one folder the tool is authorised for.
    return call_words({tool, arguments.dump(), work().string()}, path);
  }
  // `words` are the probe's arguments: the tool, its JSON or command line, then the roots. `extra`
  // adds environment entries for this one call.
  json call_words(const std::vector<std::string>& words, const std::string& path,
                  const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> argv{TARVO_PYTHON_ENV_PROBE};
    argv.insert(argv.end(), words.begin(), words.end());
    // HOME and the XDG folders all lead below base_, so the tools keep their state there and not
    // in the folders of the user who runs the tests.
    std::vector<std::string> environment{"PATH=" + path,
                                               "HOME=" + home().string(),
                                               "XDG_STATE_HOME=" + state().string(),
                                               "XDG_DATA_HOME=" + (base_ / "data").string(),
                                               "XDG_CONFIG_HOME=" + (base_ / "config").string(),
                                               "XDG_RUNTIME_DIR=" + (base_ / "runtime").string(),
                                               "LANG=C.UTF-8"};
    environment.insert(environment.end(), extra.begin(), extra.end());
    const tarvo::testing::PrivateRun run =
        system_ ? system_->run(argv, environment) : tarvo::testing::run_program(argv, environment);
    // The probe exits with 0 even when a tool refuses, and prints the refusal as {"error": ...}.
    // Any other status means that the probe itself did not get as far as the tool.
    EXPECT_EQ(run.status, 0) << run.error;
    // With exceptions turned off, broken output gives a discarded value, and the next line can
    // show the raw text next to the program's error output.
    const json printed = json::parse(run.output, nullptr, false);
    EXPECT_FALSE(printed.is_discarded()) << run.output << run.error;
    return printed;
  }
  // What the machine's python3 says with `path`, outside the sandbox.
  static std::string python_says(const std::string& code, const std::string& path) {
    // env looks python3 up in the path given here, so the answer comes from the same interpreter
    // that a call with that path would find first.
    const auto run = tarvo::testing::run_program({"/usr/bin/env", "python3", "-c", code}, {"PATH=" + path});
    return run.output;
  }

  static fs::path wheels_dir_;
  fs::path base_;
  std::unique_ptr<tarvo::testing::PrivateSystem> system_;
  std::string fingerprint_;
};

fs::path PythonEnvSandboxTest::wheels_dir_;

TEST_F(PythonEnvSandboxTest, ProbeReportsImportsVersionAndToolsOffline) {
  place_test_uv();
  const json found = call("check_python_deps", json{{"packages", {"json", "nosuchmod_x1"}}}, test_path());
  ASSERT_TRUE(found.contains("result")) << found.dump();
  const json& result = found["result"];
  EXPECT_EQ(result["python3_available"], true);
  EXPECT_EQ(result["packages"], (json{{"json", true}, {"nosuchmod_x1", false}}));
  EXPECT_EQ(result["missing"], json::array({"nosuchmod_x1"}));
  // print ends its line with a newline, which is added to the reported version before the two are
  // compared.
  EXPECT_EQ(result["python_version"].get<std::string>() + "\n",
            python_says("import sys;print(sys.version.split()[0])", test_path()));
  const std::string which = python_says(
      "import shutil;print(shutil.which('pip') is not None or shutil.which('pip3') is not None, "
      "shutil.which('uv') is not None)",
      test_path());
  // Builds the line Python prints for two booleans, such as "False True\n", so the test holds
  // whether or not the machine has pip.
  EXPECT_EQ(which, std::string(result["has_pip"] ? "True" : "False") + " " + (result["has_uv"] ? "True" : "False") +
                       "\n");
  EXPECT_EQ(result["has_uv"], true);
  // Present only when a min_version was given; the two calls at the end of the test show it as
  // true and as false.
  EXPECT_FALSE(result.contains("version_too_old"));

  const json odd = call("check_python_deps", json{{"packages", {"os.path", "a'b\"c"}}}, test_path());
  // Results are filed under the cleaned name: a'b"c is looked up as abc, a module of the standard
  // library, and found.
  EXPECT_EQ(odd["result"]["packages"], (json{{"abc", true}, {"os.path", true}})) << odd.dump();
  // The missing list goes by the names as requested. The results have no entry called a'b"c, so it
  // is listed although abc was found.
  EXPECT_EQ(odd["result"]["missing"], json::array({"a'b\"c"}));

  const json old = call("check_python_deps", json{{"packages", json::array()}, {"min_version", "99.1"}}, test_path());
  EXPECT_EQ(old["result"]["version_too_old"], true) << old.dump();
  EXPECT_EQ(old["result"]["min_version_required"], "99.1");
  EXPECT_EQ(old["result"]["missing"], json::array());
  EXPECT_NE(old["result"]["advice"].get<std::string>().find("`python_version: \"99.1\"`"), std::string::npos);

  // The requirement is met, so the flag is present and false, and there is no advice.
  const json recent = call("check_python_deps", json{{"packages", json::array()}, {"min_version", "3"}}, test_path());
  EXPECT_EQ(recent["result"]["version_too_old"], false) << recent.dump();
  EXPECT_FALSE(recent["result"].contains("advice"));
}

TEST_F(PythonEnvSandboxTest, NoPython3OnThePathIsAResultWithAdvice) {
  // The system's programs without python: every file of /usr/bin linked
  // into a folder of the test's own, except those named python*.
  const fs::path no_python = base_ / "no-python";
  fs::create_directories(no_python);
  for (const auto& entry : fs::directory_iterator("/usr/bin")) {
    const std::string name = entry.path().filename().string();
    // The prefix covers python3 and versioned names alike. The other programs stay reachable, so
    // that nothing but python is missing on this path.
    if (!name.starts_with("python")) fs::create_symlink(entry.path(), no_python / name);
  }
  open_tree(no_python);
  const json found = call("check_python_deps", json{{"packages", {"json"}}}, no_python.string());
  ASSERT_TRUE(found.contains("result")) << found.dump();
  // The whole object is compared: without an interpreter the answer has no packages, missing or
  // version members, and it is still a result and not an error.
  EXPECT_EQ(found["result"],
            (json{{"python3_available", false},
                  {"advice", "Install Python 3 (https://www.python.org/downloads/). The user's Skill scripts need it."}}));
}

// What answers as python3 in the roots may print anything: a member nested
// 100,000 deep is refused as unreadable output, never copied into the result.
TEST_F(PythonEnvSandboxTest, AProbeThatPrintsDeepJsonIsUnreadableOutput) {
  // head and tr turn 100,000 zero bytes into as many opening brackets, then the same number into
  // closing ones. The output is well-formed JSON throughout, so depth is the only reason to refuse
  // it.
  write_file(bin() / "python3",
             "#!/bin/sh\n"
             "printf '{\"python_version\": \"3.11.2\", \"x\": '\n"
             "/usr/bin/head -c 100000 /dev/zero | /usr/bin/tr '\\000' '['\n"
             "/usr/bin/head -c 100000 /dev/zero | /usr/bin/tr '\\000' ']'\n"
             "printf '}'\n",
             fs::perms(0755));
  const json answer = call("check_python_deps", json{{"packages", {"json"}}}, test_path());
  // The messages are cut to 400 characters, because a failure could otherwise print a very long
  // text.
  ASSERT_TRUE(answer.contains("error")) << answer.dump().substr(0, 400);
  EXPECT_TRUE(answer["error"].get<std::string>().starts_with("could not parse python probe output: "))
      << answer["error"].get<std::string>().substr(0, 400);
  // Pins the reason: the parser stopped at its depth limit and not at a syntax error.
  EXPECT_NE(answer["error"].get<std::string>().find("recursion limit exceeded"), std::string::npos);
}

TEST_F(PythonEnvSandboxTest, TheProbesRequestWritesNothingOutsideTheRoots) {
  // One target is a system folder, the other a folder that its mode opens to everyone, so both a
  // protected and an unprotected place are tried.
  for (const fs::path& target : {fs::path("/etc/x"), outside() / "x"}) {
    const std::string line = "python3 -c \"open('" + target.string() + "','w')\"";
    const json ran = call_words({"probe_request", line, work().string()}, kSystemPath);
    ASSERT_TRUE(ran.contains("exit_code")) << ran.dump();
    EXPECT_NE(ran["exit_code"], 0) << target;
    // python3 itself was refused the write, not the sandbox the start.
    EXPECT_NE(ran["stderr"].get<std::string>().find("Error: [Errno"), std::string::npos) << ran.dump();
    EXPECT_FALSE(fs::exists(target)) << target;
  }
  if (system_) {
    // As root the command ran in the private system, whose /etc is not the machine's, so its copy
    // has to be looked at separately.
    EXPECT_FALSE(fs::exists(system_->etc() / "x"));
  }
  // The counter-check: the same kind of command succeeds within the root. The relative name also
  // shows that commands start in that root.
  const json inside = call_words({"probe_request", "python3 -c \"open('inside','w')\"", work().string()}, kSystemPath);
  EXPECT_EQ(inside["exit_code"], 0) << inside.dump();
  EXPECT_TRUE(fs::exists(work() / "inside"));
}

// A user install of a local wheel and a temporary file work where the
// command expects them, in its own home and temporary folder; the user's
// home gets none of it. (Debian's python3 is marked externally managed, so
// a user install there needs pip's own override.)
TEST_F(PythonEnvSandboxTest, AUserInstallAndATemporaryFileWorkInTheCommandsOwnFolders) {
  // set -e ends the line at the first step that fails, so one exit code covers the install, the
  // import and the temporary file. --no-index together with --find-links makes pip take the wheel
  // from the local folder without asking an index.
  const std::string line = "set -e; python3 -m pip install -q --disable-pip-version-check --user "
                           "--break-system-packages --no-index --find-links '" +
                           (wheels_dir_ / "wheels").string() +
                           "' demo-pkg; python3 -c 'import demo_pkg'; t=$(mktemp); echo x > \"$t\"; rm \"$t\"";
  const json ran = call_words({"probe_request", line, work().string()}, kSystemPath);
  EXPECT_EQ(ran.value("exit_code", -1), 0) << ran.dump();
  EXPECT_TRUE(fs::is_empty(home())) << home();
  // The --user install went to .local below the command's own home, which shows that it really
  // took place and was not merely kept out of the user's home.
  EXPECT_TRUE(fs::exists(parvi_home() / "tmp/.local/lib"));
}

TEST_F(PythonEnvSandboxTest, ASkillsEnvironmentIsMadeOnceAndImportsItsPackages) {
  place_test_uv();
  // Holds two install lines, one plain with an option and one in a code block with quotes and a
  // comma. They must come out as the two names demo-pkg and other_pkg.
  write_file(work() / ".tarvo/skills/demo/SKILL.md",
             "---\nname: demo\ndescription: A demo skill.\n---\nSet up:\n\npip install demo-pkg --upgrade\n"
             "```\nuv pip install 'other_pkg',\n```\n");
  open_tree(work());
  const json arguments{{"skill", "demo"}, {"python_version", "3"}};
  const json made = call("prepare_python_env", arguments, test_path());
  ASSERT_TRUE(made.contains("result")) << made.dump();
  const json& result = made["result"];
  const fs::path venv = home() / ".tarvo/skill-envs/demo";
  EXPECT_EQ(result["status"], "ready");
  EXPECT_EQ(result["env_name"], "demo");
  EXPECT_EQ(result["venv_path"], venv.string());
  EXPECT_EQ(result["python_path"], (venv / "bin/python").string());
  EXPECT_EQ(result["packages_installed"], json::array({"demo-pkg", "other_pkg"}));
  // The actions stand in the order they were taken: the interpreter, the environment that needs
  // it, then the packages that go into it. The "3" is the version asked for.
  EXPECT_EQ(result["actions"], json::array({"uv python install 3", "uv venv " + venv.string(),
                                            "uv pip install demo-pkg other_pkg"}));
  EXPECT_EQ(result["user_note"], "");
  // Run outside the sandbox, with the environment's own interpreter. This shows that the result is
  // usable from the desktop and not only where it was made.
  const auto imported = tarvo::testing::run_program(
      {(venv / "bin/python").string(), "-c", "import demo_pkg, other_pkg; print(demo_pkg.NAME, other_pkg.NAME)"},
      {std::string("PATH=") + kSystemPath});
  EXPECT_EQ(imported.output, "demo_pkg other_pkg\n") << imported.error;

  // Creating an environment writes pyvenv.cfg. If its time is the same after the second call, the
  // environment was kept and not made anew.
  const auto config_time = fs::last_write_time(venv / "pyvenv.cfg");
  const json again = call("prepare_python_env", arguments, test_path());
  ASSERT_TRUE(again.contains("result")) << again.dump();
  EXPECT_EQ(again["result"]["status"], "ready");
  // The second call installs the interpreter and the packages again but has no uv venv step, since
  // the environment already exists.
  EXPECT_EQ(again["result"]["actions"], json::array({"uv python install 3", "uv pip install demo-pkg other_pkg"}));
  EXPECT_EQ(fs::last_write_time(venv / "pyvenv.cfg"), config_time);

  // The environment runs through the shell tool at the path the answer
  // named, and stays the desktop's own: nothing in it is writable by
  // anyone else, and a command changes none of it.
  const json ran = call("shell", json{{"command", result["python_path"].get<std::string>() +
                                                      " -c 'import demo_pkg, other_pkg; print(demo_pkg.NAME)'"}},
                        test_path());
  ASSERT_TRUE(ran.contains("result")) << ran.dump();
  EXPECT_EQ(ran["result"].value("exit_code", -1), 0) << ran.dump();
  EXPECT_EQ(ran["result"].value("stdout", ""), "demo_pkg\n") << ran.dump();
  const json changed = call("shell", json{{"command", "echo x > " + (venv / "bin/pip").string() + "; touch " +
                                                          (venv / "made").string()}},
                            test_path());
  // The status is that of the last command, touch. The default is 0 here, so a reply without an
  // exit code fails this check and does not pass for a refused write.
  EXPECT_NE(changed["result"].value("exit_code", 0), 0) << changed.dump();
  EXPECT_FALSE(fs::exists(venv / "made"));
  for (auto walk = fs::recursive_directory_iterator(venv); walk != fs::recursive_directory_iterator(); ++walk) {
    struct stat status {};
    // lstat looks at a link itself. A venv's interpreter is often a link to the system's, which
    // has an owner and a mode of its own.
    ASSERT_EQ(::lstat(walk->path().c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, ::geteuid()) << walk->path();
    // 022 are the write bits of group and others, so a mode of 0755 passes and 0775 does not.
    // Links are exempt because Linux shows them all with mode 0777.
    EXPECT_TRUE(S_ISLNK(status.st_mode) || (status.st_mode & 022) == 0) << walk->path();
  }
}

// Every entry below `home` but the environment's own folder and the two
// folders it lies in: path, type, mode, owner, size and content hash of
// files, and the ACL of each as getfacl shows it (of the home itself only
// what it passes down: on the root road the way to the environment's
// folder is an entry of the home alone).
std::string home_listing(const fs::path& home, const fs::path& venv) {
  const auto kept_out = [&](const fs::path& path) {
    return path == home / ".tarvo" || path == home / ".tarvo/skill-envs" ||
           (path.native() + "/").starts_with(venv.native() + "/");
  };
  std::vector<std::string> lines;
  // The walk does not yield its starting folder, so the home is put into the list by hand.
  std::vector<fs::path> listed{home};
  for (auto walk = fs::recursive_directory_iterator(home); walk != fs::recursive_directory_iterator(); ++walk) {
    if (kept_out(walk->path())) {
      if (walk->is_directory() && !walk->is_symlink()) walk.disable_recursion_pending();
      continue;
    }
    listed.push_back(walk->path());
  }
  for (const fs::path& path : listed) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    // st_mode holds the file type as well as the permissions, so a file replaced by a link or a
    // folder changes the line too.
    std::string line = fs::relative(path, home).string() + " " + std::to_string(status.st_mode) + " " +
                       std::to_string(status.st_uid);
    if (S_ISREG(status.st_mode)) {
      std::ifstream file(path, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      line += " " + std::to_string(bytes.size()) + " " + common::sha256_hex(std::span<const uint8_t>(
                                                                  reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    }
    const auto acl = tarvo::testing::run_program(
        {"/usr/bin/getfacl", "-p", "--omit-header", path == home ? "--default" : "--all-effective", path.string()}, {});
    // The ACL is joined to its entry's line, so that sorting moves the two together.
    lines.push_back(line + "\n" + acl.output);
  }
  // A directory walk has no fixed order. Sorting lets two listings of an unchanged home compare
  // equal as plain text.
  std::sort(lines.begin(), lines.end());
  std::string listing;
  for (const auto& line : lines) listing += line;
  return listing;
}

TEST_F(PythonEnvSandboxTest, ABuildStepLeavesTheUsersHomeAsItWas) {
  place_test_uv();
  // Files are put beforehand into the folders that the package's build step tries to write to, so
  // the listing can show a changed file as well as an added one.
  for (const auto& [below, text] : {std::pair{".local/bin/own-tool", "#!/bin/sh\n"}, std::pair{".cache/pip/x", "x"},
                                    std::pair{".local/share/notes", "n"}, std::pair{".bashrc", "PS1=$\n"}}) {
    write_file(home() / below, text);
  }
  open_tree(home());
  const fs::path venv = home() / ".tarvo/skill-envs/hostile";
  // Taken after open_tree and before the call, so that the test's own preparation is not counted
  // as a change.
  const std::string before = home_listing(home(), venv);
  const json made = call("prepare_python_env", json{{"env_name", "hostile"}, {"packages", {"hostile-pkg"}}}, test_path());
  ASSERT_TRUE(made.contains("result")) << made.dump();
  EXPECT_EQ(made["result"]["status"], "ready") << made.dump();
  EXPECT_EQ(home_listing(home(), venv), before);
  // The way to the environment is read and execute on the home alone.
  const std::string home_acl =
      tarvo::testing::run_program({"/usr/bin/getfacl", "-p", "--omit-header", home().string()}, {}).output;
  std::istringstream entries(home_acl);
  for (std::string entry; std::getline(entries, entry);) {
    // A named entry such as user:1001:r-x has its colons at 4 and 9, and the three characters
    // after the second are the rights. In user::rwx, the owner's own entry, the colons are
    // adjacent and the line is skipped. Default entries start with default: and are not judged
    // here.
    const auto first = entry.find(':');
    const auto second = entry.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos || second == first + 1) continue;
    if (entry.starts_with("user:") || entry.starts_with("group:")) {
      EXPECT_TRUE(entry.substr(second + 1, 3) == "r-x" || entry.substr(second + 1, 3) == "--x") << entry;
    }
  }
  for (const fs::path& planted : {home() / ".local/bin/hostile-tool", home() / ".cache/hostile", fs::path("/tmp/hostile")}) {
    EXPECT_FALSE(fs::exists(planted)) << planted;
  }
  // The build step ran, in the sandbox's own folders.
  EXPECT_TRUE(fs::exists(parvi_home() / "tmp/.local/bin/hostile-tool"));
  EXPECT_TRUE(fs::exists(parvi_home() / "tmp/.cache/hostile"));
}

TEST_F(PythonEnvSandboxTest, MissingUvIsReportedAfterTheLookUpAlone) {
  // Without the user's consent, and with anything but a true install_uv.
  for (const json& install : {json(false), json("true"), json(1)}) {
    // The log already holds the start of SetUp's command and of earlier rounds, so each round
    // compares with its own count. One more start means that the look-up ran and nothing after it.
    const size_t started_before = count_of(tarvo::testing::sandbox_log_text(parvi_home()), "START: ");
    const json answer = call("prepare_python_env", json{{"env_name", "e"}, {"packages", {"numpy"}}, {"install_uv", install}},
                             kSystemPath);
    ASSERT_TRUE(answer.contains("result")) << answer.dump();
    EXPECT_EQ(answer["result"],
              (json{{"status", "uv_missing"},
                    {"advice",
                     "uv is not installed. Re-call this tool with install_uv=true (after asking the user to confirm) "
                     "to install uv " + std::string(skills::kPinnedUvVersion) +
                         " from its official release archive, checked against the SHA-256 the release publishes "
                         "beside it, into ~/.local/bin. Manual install: "
                         "https://docs.astral.sh/uv/getting-started/installation/"},
                    {"actions", json::array()}}));
    const std::string log = tarvo::testing::sandbox_log_text(parvi_home());
    EXPECT_EQ(count_of(log, "START: "), started_before + 1) << log;
    EXPECT_FALSE(fs::exists(home() / ".tarvo/skill-envs/e"));
    EXPECT_FALSE(fs::exists(home() / ".local/bin/uv"));
  }
}

// install_uv=true with uv missing: the release a loopback stand-in serves
// (the tests' own uv, packed by tar, with its checksum file beside it) is
// installed once its digest is the published one, and the environment is
// then made with it; a tampered archive is refused before anything of it is
// unpacked, and nothing is installed.
TEST_F(PythonEnvSandboxTest, AConsentedInstallTakesOnlyTheCheckedRelease) {
  const auto release = skills::pinned_uv_release();
  if (!release) GTEST_SKIP() << "no uv release is pinned for this processor";
  const fs::path tree = base_ / "release";
  // The program lies in the folder named by the release, so that the packed archive has the layout
  // the installer expects.
  write_file(tree / release->folder / "uv", test_uv_script(wheels_dir_ / "wheels"), fs::perms(0755));
  const auto packed = tarvo::testing::run_program(
      {"/usr/bin/tar", "-czf", (base_ / "uv.tar.gz").string(), "-C", tree.string(), release->folder}, {});
  ASSERT_EQ(packed.status, 0) << packed.error;
  std::ifstream packed_file(base_ / "uv.tar.gz", std::ios::binary);
  const std::string archive((std::istreambuf_iterator<char>(packed_file)), std::istreambuf_iterator<char>());
  std::string tampered = archive;
  // One bit in the middle is flipped. The length stays the same, so the digest is what gives the
  // change away.
  tampered[tampered.size() / 2] ^= 0x20;
  const std::string digest = common::sha256_hex(archive);

  // The stand-in listens where the tool runs: inside the private system's
  // network on the root road.
  std::unique_ptr<tarvo::testing::HttpStandIn> server;
  const auto start = [&] {
    auto started = tarvo::testing::HttpStandIn::start();
    if (started) server = std::move(*started);
  };
  if (system_) {
    system_->inside_network(start);
  } else {
    start();
  }
  ASSERT_TRUE(server);
  // Two releases: the good one, and one whose archive is not the one its
  // checksum file names.
  const auto good = skills::uv_release_at(server->url("/good"));
  const auto bad = skills::uv_release_at(server->url("/tampered"));
  // The layout that sha256sum writes: the digest, two spaces and the file name. Both releases
  // publish this same line, so the tampered one differs in its archive alone.
  const std::string sums = digest + "  " + release->folder + ".tar.gz\n";
  // Answers are registered by path, while a release holds full addresses. The server's base
  // address is cut off the front.
  const auto path_of = [&](const std::string& url) { return url.substr(server->url("").size()); };
  server->set_answer(path_of(good->archive_url), {.status = 200, .body = archive, .headers = {}});
  server->set_answer(path_of(good->checksum_url), {.status = 200, .body = sums, .headers = {}});
  server->set_answer(path_of(bad->archive_url), {.status = 200, .body = tampered, .headers = {}});
  server->set_answer(path_of(bad->checksum_url), {.status = 200, .body = sums, .headers = {}});
  const std::string port = std::to_string(server->port());
  const auto served = [&](const std::string& path) {
    // Sends requests for localhost at this port to the loopback address. The probe applies it only
    // together with the CA file, so both are always set.
    return std::vector<std::string>{"PYTHON_ENV_PROBE_CONNECT_TO=localhost:" + port + ":127.0.0.1:" + port,
                                    "PYTHON_ENV_PROBE_CA_FILE=" + server->ca_file().string(),
                                    "TARVO_TEST_UV_DOWNLOADS=" + server->url(path)};
  };
  const json arguments{{"env_name", "e"}, {"packages", {"demo-pkg"}}, {"install_uv", true}};
  const fs::path installed = home() / ".local/bin/uv";

  // The tampered release has to come first: once uv is installed it is found on later calls and
  // nothing is downloaded, so the check would not run.
  const json refused =
      call_words({"prepare_python_env", arguments.dump(), work().string()}, kSystemPath, served("/tampered"));
  ASSERT_TRUE(refused.contains("error")) << refused.dump();
  // The message gives both digests, the published one and that of the archive received, so each is
  // worked out here on its own.
  EXPECT_EQ(refused["error"], "uv was not installed: the download of " + bad->archive_url +
                                  " did not match the release's published checksum (" + bad->checksum_url + " says " +
                                  digest + ", the download's SHA-256 is " + common::sha256_hex(tampered) + ")");
  EXPECT_FALSE(fs::exists(installed));
  EXPECT_FALSE(fs::exists(home() / ".tarvo/skill-envs/e"));

  const json made =
      call_words({"prepare_python_env", arguments.dump(), work().string()}, kSystemPath, served("/good"));
  ASSERT_TRUE(made.contains("result")) << made.dump();
  const json& result = made["result"];
  const fs::path venv = home() / ".tarvo/skill-envs/e";
  EXPECT_EQ(result["status"], "ready") << result.dump();
  // No python_version was given, so there is no uv python install step between the installation of
  // uv and the environment.
  EXPECT_EQ(result["actions"],
            json::array({"installed uv via `" + good->archive_url + " (SHA-256 " + digest +
                             ", published by the release) into " + installed.string() + "`",
                         "uv venv " + venv.string(), "uv pip install demo-pkg"}));
  EXPECT_EQ(result["user_note"], std::string(kUvInstalledNote));
  EXPECT_EQ(result["packages_installed"], json::array({"demo-pkg"}));
  const auto imported = tarvo::testing::run_program(
      {(venv / "bin/python").string(), "-c", "import demo_pkg; print(demo_pkg.NAME)"}, {std::string("PATH=") + kSystemPath});
  EXPECT_EQ(imported.output, "demo_pkg\n") << imported.error;

  // The installed uv is found from then on: no second download.
  const size_t downloads = server->request_count();
  // install_uv is still true and the path still lacks ~/.local/bin, yet no note is given and the
  // request count stands still. The installed program is thus found by its place in the home.
  const json again = call("prepare_python_env", arguments, kSystemPath);
  ASSERT_TRUE(again.contains("result")) << again.dump();
  EXPECT_EQ(again["result"]["status"], "ready");
  EXPECT_EQ(again["result"]["user_note"], "");
  EXPECT_EQ(server->request_count(), downloads);
}

TEST_F(PythonEnvSandboxTest, AHangingUvEndsAtTheLookUpsTimeOutWithItsWholeGroup) {
  // Leaves two sleeping processes: one in the background and one that takes the script's place
  // through exec. Ending only the process that was started would leave the other running.
  write_file(bin() / "uv", "#!/bin/sh\n/bin/sleep 7919 &\nexec /bin/sleep 7919\n", fs::perms(0755));
  const json answer = call("prepare_python_env", json{{"env_name", "e"}, {"packages", {"numpy"}}}, test_path());
  EXPECT_EQ(answer, (json{{"error", "command timed out after 5s"}}));
  // Both sleepers have this same command line, so one search covers them. The NUL bytes are added
  // as characters because a string literal would be cut off at the first one.
  const std::string sleeper = std::string("/bin/sleep") + '\0' + "7919" + '\0';
  // Processes need a moment to disappear after they are ended, so the check is repeated for up to
  // ten seconds.
  EXPECT_TRUE(tarvo::testing::wait_until([&] { return !any_process_runs(sleeper); }, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace tarvo::assistant
