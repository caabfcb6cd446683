/*
 * Exercises loading and saving of the settings file, the clean-up of temporary files and the
 * export of settings to the environment, against real files. The file tests share a fixture that
 * redirects XDG_DATA_HOME to a temporary folder before the test body and restores it afterwards,
 * so the code under test finds its file by its normal route. Small helpers read and write raw
 * bytes and list folder entries by name prefix, which lets a test compare exact contents and spot
 * leftovers. One test runs a separate saver program and kills it while saving; the export test
 * uses no file and works on the shared ConfigEnv.
 */
#include "store/settings.hpp"

#include "common/config_env.hpp"
#include "store/config_variables.hpp"
#include "store/tests/settings_saver_records.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::store {
namespace {

namespace fs = std::filesystem;

// Keeps a file that cannot be opened (none) apart from an empty one (""), which the loading test
// needs to show that a load creates no file.
std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // Stream-buffer iterators copy the raw bytes, white space included, so exact formats can be
  // compared.
  return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates the parent folders first and replaces existing content. The temporary stream closes at
// the end of its statement, so the bytes are flushed before a caller loads the file.
void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Matches on the start of the name alone, so ".settings-notes.tmp" is listed too. The folder must
// exist, because directory_iterator throws otherwise.
std::vector<std::string> temporary_files_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".settings-", 0) == 0) names.push_back(name);
  }
  return names;
}

// Looks at names and not at entry types, since the entry set aside may be a folder, a FIFO or a
// link as well as a plain file.
std::vector<std::string> kept_files_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("settings.json.bad-", 0) == 0) names.push_back(name);
  }
  return names;
}

// The id of a process that has ended and been reaped.
pid_t exited_process_id() {
  testing::ChildProcess child({"/bin/true"});
  const pid_t pid = child.pid();
  // The process has to be reaped, because a zombie still occupies its id. The -1 for a failed wait
  // is caught by the caller's check that the id is above zero.
  return child.wait() ? pid : -1;
}

// Sets every field to a value that differs from an absent one, with hard cases among them: the
// largest 32-bit number and a flag that is false yet present.
PersistedSettings all_nine() {
  PersistedSettings s;
  s.llm_model = "chat-large";
  s.reasoning_effort = "high";
  s.image_model = "image-1";
  s.embedding_model = "embed-small";
  s.embedding_dim = 4294967295u;
  s.extra_extensions = ".log,.cfg";
  s.spotlight_hotkey = "Alt+Space";
  // Holds a quote, a backslash, a newline, a control byte and a two-byte UTF-8 letter, so one
  // value covers the different ways a character is written in JSON. The \x01 escape ends at é
  // because that is not a hex digit.
  s.screenshot_hotkey = "Ctrl+Shift+\"\\\n\x01é";
  s.spotlight_f4_default_applied = false;
  return s;
}

// Points the roaming data folder at a private temporary folder.
class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override { point_data_home_at(dir_.path()); }
  // Tells a variable that was unset from one that was empty, and puts back exactly that state,
  // since the environment is shared by the whole test process.
  void TearDown() override {
    if (saved_) {
      ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
  }

  // May be called again inside a test: the value to restore was taken earlier, so TearDown is
  // unaffected.
  void point_data_home_at(const fs::path& folder) { ::setenv("XDG_DATA_HOME", folder.c_str(), 1); }
  // Stays under dir_ even after a test points the data home elsewhere; such a test has to build
  // its own path.
  fs::path settings_path() const { return dir_ / "tarvo" / "settings.json"; }

  testing::TempDir dir_;

 private:
  // Runs while the fixture is constructed, which is before SetUp overwrites the variable. Reading
  // it any later would save the temporary path instead.
  std::optional<std::string> saved_ = [] {
    const char* value = std::getenv("XDG_DATA_HOME");
    return value ? std::optional<std::string>(value) : std::nullopt;
  }();
};

TEST_F(SettingsFile, ReadsOnlyWellFormedFiles) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: no file at all
    PersistedSettings expected;
  };
  // The default record. It is expected both for files without known keys and for rejected ones, so
  // many rejection cases carry a valid llm_model: if that survived, the comparison would fail.
  const PersistedSettings none;
  PersistedSettings llm_only;
  llm_only.llm_model = "a";
  // Zero is a value of its own and must not compare equal to an absent dimension.
  PersistedSettings dim_zero;
  dim_zero.embedding_dim = 0;
  PersistedSettings dim_max;
  dim_max.embedding_dim = 4294967295u;
  PersistedSettings effort_only;
  effort_only.reasoning_effort = "high";
  PersistedSettings flag_false;
  flag_false.spotlight_f4_default_applied = false;
  PersistedSettings unicode;
  unicode.spotlight_hotkey = "Ctrl+é\n";

  // One bad part rejects the whole file. A repeated known key is refused even when its first value
  // is null, while a repeated unknown key is ignored. For the dimension, 4294967295 loads but
  // 4294967296 is one past 32 bits, and 768.0 is refused although its value is whole. Unknown
  // values are skipped but must still be valid JSON, as the [1,,2] case shows.
  const Case cases[] = {
      {"no file", std::nullopt, none},
      {"empty file", "", none},
      {"empty object", "{}", none},
      {"unknown keys only", R"({"theme":"dark","count":3,"list":[1,2]})", none},
      {"known key twice", R"({"llm_model":"a","llm_model":"b"})", none},
      {"known key twice, first null", R"({"llm_model":null,"llm_model":"a"})", none},
      {"unknown key twice", R"({"x":1,"llm_model":"a","x":2})", llm_only},
      {"dim negative", R"({"llm_model":"a","embedding_dim":-1})", none},
      {"dim above 32 bits", R"({"llm_model":"a","embedding_dim":4294967296})", none},
      {"dim fraction", R"({"llm_model":"a","embedding_dim":1.5})", none},
      {"dim written as float", R"({"llm_model":"a","embedding_dim":768.0})", none},
      {"dim as text", R"({"llm_model":"a","embedding_dim":"768"})", none},
      {"dim zero", R"({"embedding_dim":0})", dim_zero},
      {"dim largest", R"({"embedding_dim":4294967295})", dim_max},
      {"text of wrong type", R"({"llm_model":5})", none},
      {"flag of wrong type", R"({"llm_model":"a","spotlight_f4_default_applied":"true"})", none},
      {"flag false kept", R"({"spotlight_f4_default_applied":false})", flag_false},
      {"text after the brace", R"({"llm_model":"a"} x)", none},
      {"second object after the brace", R"({"llm_model":"a"}{})", none},
      {"white space after the brace", "{\"llm_model\":\"a\"} \t\r\n", llm_only},
      {"white space before the brace", " \t\r\n{\"llm_model\":\"a\"}", llm_only},
      {"byte-order mark", "\xEF\xBB\xBF{\"llm_model\":\"a\"}", none},
      {"null fields", R"({"llm_model":null,"image_model":null,"embedding_dim":null,)"
                      R"("spotlight_f4_default_applied":null,"reasoning_effort":"high"})",
       effort_only},
      {"array of the fields", R"(["a",null,null,null,null,null,null,null,null])", none},
      {"top-level null", "null", none},
      {"nested unknown values skipped",
       R"({"extra":{"a":[1,{"b":null}],"c":"}"},"llm_model":"a","z":[[],{}],"n":-1.5e3})", llm_only},
      {"unknown value broken", R"({"extra":[1,,2],"llm_model":"a"})", none},
      {"trailing comma", R"({"llm_model":"a",})", none},
      {"unterminated", R"({"llm_model":"a")", none},
      {"escapes decoded", R"({"spotlight_hotkey":"Ctrl+\u00e9\n"})", unicode},
      {"text not UTF-8", "{\"llm_model\":\"\xFF\"}", none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes what the previous case wrote. In the "no file" case the folder is missing as well,
    // so that load also covers a missing folder.
    fs::remove_all(dir_ / "tarvo");
    if (c.file) write_file(settings_path(), *c.file);

    EXPECT_EQ(load_persisted_settings(), c.expected);
    // Loading leaves the file as it was, and creates none.
    EXPECT_EQ(read_file(settings_path()), c.file);
  }
}

TEST_F(SettingsFile, WritesTheExactFormatAndReadsItBack) {
  struct Case {
    const char* name;
    PersistedSettings settings;
    std::string bytes;
  };
  PersistedSettings spotlight_only;
  spotlight_only.spotlight_hotkey = "Alt+Space";
  const Case cases[] = {
      {"default record", {}, "{\n  \"image_model\": null\n}"},
      {"spotlight only", spotlight_only, "{\n  \"image_model\": null,\n  \"spotlight_hotkey\": \"Alt+Space\"\n}"},
      {"all nine", all_nine(),
       "{\n"
       "  \"llm_model\": \"chat-large\",\n"
       "  \"reasoning_effort\": \"high\",\n"
       "  \"image_model\": \"image-1\",\n"
       "  \"embedding_model\": \"embed-small\",\n"
       "  \"embedding_dim\": 4294967295,\n"
       "  \"extra_extensions\": \".log,.cfg\",\n"
       "  \"spotlight_hotkey\": \"Alt+Space\",\n"
       "  \"screenshot_hotkey\": \"Ctrl+Shift+\\\"\\\\\\n\\u0001é\",\n"
       "  \"spotlight_f4_default_applied\": false\n"
       "}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto saved = save_persisted_settings(c.settings);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(read_file(settings_path()), c.bytes);
    EXPECT_EQ(load_persisted_settings(), c.settings);
  }
  // Checked after all three saves, two of which replaced an existing file.
  EXPECT_TRUE(temporary_files_in(dir_ / "tarvo").empty());
}

// A save writes the record and does not merge it into the file: the unknown keys "theme" and
// "nested" disappear, and image_model appears as null although the old file lacked it.
TEST_F(SettingsFile, SaveKeepsNothingOfTheOldFile) {
  write_file(settings_path(), R"({"theme":"dark","llm_model":"a","nested":{"k":[1]}})");
  const PersistedSettings loaded = load_persisted_settings();
  ASSERT_TRUE(save_persisted_settings(loaded));
  EXPECT_EQ(read_file(settings_path()), "{\n  \"llm_model\": \"a\",\n  \"image_model\": null\n}");
}

TEST_F(SettingsFile, ShortcutChangeKeepsTheUntouchedFlag) {
  write_file(settings_path(), R"({"spotlight_hotkey":"Alt+Space","spotlight_f4_default_applied":false})");
  {
    // The guard spans the load, the change and the save. With a gap between them, another holder
    // of the lock could save in the middle and have its change overwritten by this older copy.
    auto guard = settings_lock().lock();
    ASSERT_TRUE(guard);
    PersistedSettings settings = load_persisted_settings();
    settings.spotlight_hotkey = "F4";
    ASSERT_TRUE(save_persisted_settings(settings));
  }
  const PersistedSettings after = load_persisted_settings();
  EXPECT_EQ(after.spotlight_hotkey, "F4");
  // An absent flag would fail here too, so this shows that false was written out and not dropped
  // as if it were a default.
  EXPECT_EQ(after.spotlight_f4_default_applied, false);
}

TEST_F(SettingsFile, SaveCreatesMissingFolders) {
  // Neither level exists yet, so the save has to create three folders: "not", "yet" and "tarvo".
  const fs::path deeper = dir_ / "not" / "yet";
  point_data_home_at(deeper);
  ASSERT_TRUE(save_persisted_settings({}));
  EXPECT_EQ(read_file(deeper / "tarvo" / "settings.json"), "{\n  \"image_model\": null\n}");
}

TEST_F(SettingsFile, FailedSaveLeavesTheOldFileAndNoTemporaryFile) {
  PersistedSettings not_utf8;
  // The byte 0xFF cannot occur in UTF-8, so this record has no valid JSON text.
  not_utf8.llm_model = "\xFF";
  ASSERT_TRUE(save_persisted_settings(all_nine()));
  const auto before = read_file(settings_path());

  auto refused = save_persisted_settings(not_utf8);
  ASSERT_FALSE(refused);
  // Compares only the start of the message, which names the step that failed; the remainder is
  // free to vary.
  EXPECT_EQ(refused.error().rfind("serialize settings: ", 0), 0u) << refused.error();
  EXPECT_EQ(read_file(settings_path()), before);

  // Has to come before the folder is replaced by a plain file below, as listing a plain file would
  // throw.
  EXPECT_TRUE(temporary_files_in(dir_ / "tarvo").empty());

  // A file where the folder should be.
  fs::remove_all(dir_ / "tarvo");
  write_file(dir_ / "tarvo", "not a folder");
  auto no_folder = save_persisted_settings(all_nine());
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().rfind("mkdir settings dir: ", 0), 0u) << no_folder.error();
  EXPECT_EQ(read_file(dir_ / "tarvo"), "not a folder");
}

// While a saver runs, and after it is killed at any moment, the file holds
// one whole record: the previous one or the new one, never a mix or a
// truncated file. The saver is a program of its own (this test process may
// run threads, so it is never forked).
TEST_F(SettingsFile, ReadersAndKillsNeverSeeAPartialFile) {
  using Clock = std::chrono::steady_clock;
  // The texts are 16384, 32768 and 65536 bytes of 'a', 'b' and 'c', with dimensions 0, 1 and 2.
  // Differing in length, letter and number, a mixture of two matches none of them.
  const std::vector<PersistedSettings> records = saver_records();
  // The default record is not among the three, so a load that gives up on a damaged file and
  // returns defaults counts as a failure too.
  auto is_whole_record = [&](const PersistedSettings& loaded) {
    return std::find(records.begin(), records.end(), loaded) != records.end();
  };
  // Puts a whole record in place before the first saver starts, so there is an old file to replace
  // from the beginning.
  ASSERT_TRUE(save_persisted_settings(records[0]));

  constexpr int kRounds = 6;
  constexpr int kReadsPerRound = 40;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    testing::ChildProcess saver({TARVO_SETTINGS_SAVER});
    ASSERT_TRUE(saver.started()) << "cannot start " << TARVO_SETTINGS_SAVER;
    char done = 0;
    // Blocks until a byte arrives, each byte standing for one finished save. It returns false if
    // the saver ends first.
    auto next_save_done = [&] { return saver.read_exact(&done, 1); };
    ASSERT_TRUE(next_save_done()) << "the saver stopped";
    const Clock::time_point first = Clock::now();
    ASSERT_TRUE(next_save_done()) << "the saver stopped";
    const Clock::time_point second = Clock::now();

    int partial_reads = 0;
    for (int read = 0; read < kReadsPerRound; ++read) {
      if (!is_whole_record(load_persisted_settings())) ++partial_reads;
    }
    EXPECT_EQ(partial_reads, 0);

    // The kill moment moves through one whole save from round to round. The
    // wait only picks that moment; nothing depends on it for correctness.
    ASSERT_TRUE(next_save_done()) << "the saver stopped";
    // The two timed bytes give a rough length of one save, and the round picks a sixth of it: with
    // 600 microseconds between them, round 0 kills at once, round 2 after 200 and round 5 after
    // 500. Multiplying before dividing keeps the integer arithmetic precise.
    const Clock::time_point kill_at = Clock::now() + (second - first) * round / kRounds;
    // Spins instead of sleeping, since a sleep can overrun by more than a whole save takes.
    while (Clock::now() < kill_at) {
    }
    (void)saver.kill_and_reap();

    EXPECT_TRUE(is_whole_record(load_persisted_settings()));
  }
}

// Whatever stands where settings.json should be, start-up goes on promptly
// with the defaults, and the first save keeps the old entry beside the new
// file, byte for byte, instead of replacing it.
TEST_F(SettingsFile, AnUnusableFileLoadsAsDefaultsAndTheFirstSaveKeepsIt) {
  using Clock = std::chrono::steady_clock;
  // The hotkey is valid, but the dimension is text, so the file as a whole does not load.
  const std::string mistyped = R"({"spotlight_hotkey":"Alt+Space","embedding_dim":"768"})";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::function<void(const fs::path&)> check_kept;
  };
  // Each entry defeats a plain read in its own way: opening a FIFO for reading normally blocks
  // until a writer comes, /dev/zero has no end, and a folder has no bytes to read. Each check
  // inspects the entry itself, so the link must still be a link and the FIFO a FIFO.
  const Case cases[] = {
      {"a mistyped field", [&](const fs::path& p) { write_file(p, mistyped); },
       [&](const fs::path& kept) { EXPECT_EQ(read_file(kept), mistyped); }},
      {"a folder",
       [](const fs::path& p) { write_file(p / "inside", "old"); },
       [](const fs::path& kept) { EXPECT_EQ(read_file(kept / "inside"), "old"); }},
      {"a FIFO without a writer", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       [](const fs::path& kept) { EXPECT_TRUE(fs::is_fifo(fs::symlink_status(kept))); }},
      {"a link to an endless device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       [](const fs::path& kept) { EXPECT_EQ(fs::read_symlink(kept), "/dev/zero"); }},
      {"a file of 100 MB",
       [](const fs::path& p) {
         write_file(p, "{");
         // Extends the one-byte file with zero bytes to 104857600, without writing them all out
         // from here.
         fs::resize_file(p, 100u << 20);
       },
       [](const fs::path& kept) { EXPECT_EQ(fs::file_size(kept), 100u << 20); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "tarvo");
    // mkfifo and create_symlink do not create parent folders, so the folder has to be there first.
    fs::create_directories(dir_ / "tarvo");
    c.make(settings_path());

    const Clock::time_point start = Clock::now();
    EXPECT_EQ(load_persisted_settings(), PersistedSettings{});
    // Bounds the load's time: correct defaults that come back only after reading 100 MB slowly
    // would still hold up start-up.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(kept_files_in(dir_ / "tarvo").size(), 0u) << "loading moved the file";

    PersistedSettings changed;
    changed.spotlight_hotkey = "F4";
    auto saved = save_persisted_settings(changed);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(load_persisted_settings(), changed);
    const auto kept = kept_files_in(dir_ / "tarvo");
    // Stops the test on any other count, because the next line uses the first name.
    ASSERT_EQ(kept.size(), 1u);
    c.check_kept(dir_ / "tarvo" / kept[0]);

    // Only a file that did not load is kept; later saves replace as usual.
    ASSERT_TRUE(save_persisted_settings({}));
    // The file now holds the valid "F4" record, so this second save replaces it and the count
    // stays at one.
    EXPECT_EQ(kept_files_in(dir_ / "tarvo").size(), 1u);
  }
}

TEST_F(SettingsFile, StartUpRemovesOnlyTemporaryFilesOfProcessesThatAreGone) {
  const pid_t gone = exited_process_id();
  ASSERT_GT(gone, 0);
  const std::string abandoned = ".settings-" + std::to_string(gone) + "-1766017200000000000.tmp";
  const std::string ours = ".settings-" + std::to_string(::getpid()) + "-1766017200000000000.tmp";
  // The parent process stands for another program that is still running, so its file could be in
  // use.
  const std::string running = ".settings-" + std::to_string(::getppid()) + "-1766017200000000000.tmp";
  const std::string unrelated = ".settings-notes.tmp";
  for (const std::string& name : {abandoned, ours, running, unrelated}) write_file(dir_ / "tarvo" / name, "{");

  remove_abandoned_settings_files();

  std::vector<std::string> left = temporary_files_in(dir_ / "tarvo");
  // Directory order is unspecified, so both lists are sorted before they are compared.
  std::sort(left.begin(), left.end());
  std::vector<std::string> expected = {ours, running, unrelated};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
}

TEST(SettingsExport, StartUpExportsThreeFieldsAndKeepsInheritedValues) {
  // A single instance shared by the process. It is seeded here and emptied at the end so that
  // these values do not reach other tests.
  common::ConfigEnv& env = common::ConfigEnv::instance();
  env.reset_for_tests({{std::string(kTarvoScreenshotHotkey), "Ctrl+1"},
                       {std::string(kTarvoSpotlightHotkey), "Ctrl+2"},
                       {std::string(kTarvoLlmModel), "inherited-model"}});
  PersistedSettings settings;
  settings.extra_extensions = "";
  // The length 9 (3 + 1 + 5) keeps the NUL and what follows; without it the string would end at
  // "Alt". An environment value ends at its first NUL, so this one cannot be passed on whole.
  settings.spotlight_hotkey = std::string("Alt\0Space", 9);
  settings.llm_model = "file-model";
  settings.embedding_dim = 768;

  export_settings_to_env(settings);

  struct Expect {
    std::string_view name;
    std::optional<std::string> value;
  };
  // The seeded values tell "left alone" from "overwritten": "inherited-model" would turn into
  // "file-model" if the field were exported. The dimension was not seeded, so it must still be
  // missing although the record holds 768.
  const Expect expected[] = {
      {kTarvoIndexExtra, ""},                  // present, even empty: exported
      {kTarvoScreenshotHotkey, "Ctrl+1"},      // absent: inherited value stays
      {kTarvoSpotlightHotkey, "Ctrl+2"},       // holds a NUL: skipped
      {kTarvoLlmModel, "inherited-model"},     // AI fields are never exported
      {kTarvoEmbeddingDim, std::nullopt},
  };
  for (const Expect& e : expected) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(env.get(e.name), e.value);
  }
  env.reset_for_tests({});
}

}  // namespace
}  // namespace tarvo::store
