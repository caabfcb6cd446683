#include "store/settings.hpp"

#include "common/config_env.hpp"
#include "store/config_variables.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::store {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> temporary_files_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".settings-", 0) == 0) names.push_back(name);
  }
  return names;
}

PersistedSettings all_nine() {
  PersistedSettings s;
  s.llm_model = "chat-large";
  s.reasoning_effort = "high";
  s.image_model = "image-1";
  s.embedding_model = "embed-small";
  s.embedding_dim = 4294967295u;
  s.extra_extensions = ".log,.cfg";
  s.spotlight_hotkey = "Alt+Space";
  s.screenshot_hotkey = "Ctrl+Shift+\"\\\n\x01é";
  s.spotlight_f4_default_applied = false;
  return s;
}

// Points the roaming data folder at a private temporary folder.
class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override { point_data_home_at(dir_.path()); }
  void TearDown() override {
    if (saved_) {
      ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
  }

  void point_data_home_at(const fs::path& folder) { ::setenv("XDG_DATA_HOME", folder.c_str(), 1); }
  fs::path settings_path() const { return dir_ / "tarvo" / "settings.json"; }

  testing::TempDir dir_;

 private:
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
  const PersistedSettings none;
  PersistedSettings llm_only;
  llm_only.llm_model = "a";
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
  EXPECT_TRUE(temporary_files_in(dir_ / "tarvo").empty());
}

TEST_F(SettingsFile, SaveKeepsNothingOfTheOldFile) {
  write_file(settings_path(), R"({"theme":"dark","llm_model":"a","nested":{"k":[1]}})");
  const PersistedSettings loaded = load_persisted_settings();
  ASSERT_TRUE(save_persisted_settings(loaded));
  EXPECT_EQ(read_file(settings_path()), "{\n  \"llm_model\": \"a\",\n  \"image_model\": null\n}");
}

TEST_F(SettingsFile, ShortcutChangeKeepsTheUntouchedFlag) {
  write_file(settings_path(), R"({"spotlight_hotkey":"Alt+Space","spotlight_f4_default_applied":false})");
  {
    auto guard = settings_lock().lock();
    ASSERT_TRUE(guard);
    PersistedSettings settings = load_persisted_settings();
    settings.spotlight_hotkey = "F4";
    ASSERT_TRUE(save_persisted_settings(settings));
  }
  const PersistedSettings after = load_persisted_settings();
  EXPECT_EQ(after.spotlight_hotkey, "F4");
  EXPECT_EQ(after.spotlight_f4_default_applied, false);
}

TEST_F(SettingsFile, SaveCreatesMissingFolders) {
  const fs::path deeper = dir_ / "not" / "yet";
  point_data_home_at(deeper);
  ASSERT_TRUE(save_persisted_settings({}));
  EXPECT_EQ(read_file(deeper / "tarvo" / "settings.json"), "{\n  \"image_model\": null\n}");
}

TEST_F(SettingsFile, FailedSaveLeavesTheOldFileAndNoTemporaryFile) {
  PersistedSettings not_utf8;
  not_utf8.llm_model = "\xFF";
  ASSERT_TRUE(save_persisted_settings(all_nine()));
  const auto before = read_file(settings_path());

  auto refused = save_persisted_settings(not_utf8);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("serialize settings: ", 0), 0u) << refused.error();
  EXPECT_EQ(read_file(settings_path()), before);

  // A folder in the file's place cannot be renamed over.
  fs::remove(settings_path());
  write_file(settings_path() / "inside", "old");
  auto blocked = save_persisted_settings(all_nine());
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "write settings: Is a directory (os error 21)");
  EXPECT_EQ(read_file(settings_path() / "inside"), "old");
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
// truncated file.
TEST_F(SettingsFile, ReadersAndKillsNeverSeeAPartialFile) {
  using Clock = std::chrono::steady_clock;
  std::vector<PersistedSettings> records(3);
  for (std::size_t i = 0; i < records.size(); ++i) {
    records[i].extra_extensions = std::string(16 * 1024 << i, static_cast<char>('a' + i));
    records[i].embedding_dim = static_cast<std::uint32_t>(i);
  }
  auto is_whole_record = [&](const PersistedSettings& loaded) {
    return std::find(records.begin(), records.end(), loaded) != records.end();
  };
  ASSERT_TRUE(save_persisted_settings(records[0]));

  constexpr int kRounds = 6;
  constexpr int kReadsPerRound = 40;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_fds[0]);
      for (std::size_t i = 1;; ++i) {
        if (!save_persisted_settings(records[i % records.size()])) ::_exit(2);
        const char done = 1;
        if (::write(pipe_fds[1], &done, 1) != 1) ::_exit(3);
      }
    }
    ::close(pipe_fds[1]);
    auto next_save_done = [&] {
      char done = 0;
      return ::read(pipe_fds[0], &done, 1) == 1;
    };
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
    const Clock::time_point kill_at = Clock::now() + (second - first) * round / kRounds;
    while (Clock::now() < kill_at) {
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(pipe_fds[0]);

    EXPECT_TRUE(is_whole_record(load_persisted_settings()));
  }
}

TEST(SettingsExport, StartUpExportsThreeFieldsAndKeepsInheritedValues) {
  common::ConfigEnv& env = common::ConfigEnv::instance();
  env.reset_for_tests({{std::string(kTarvoScreenshotHotkey), "Ctrl+1"},
                       {std::string(kTarvoSpotlightHotkey), "Ctrl+2"},
                       {std::string(kTarvoLlmModel), "inherited-model"}});
  PersistedSettings settings;
  settings.extra_extensions = "";
  settings.spotlight_hotkey = std::string("Alt\0Space", 9);
  settings.llm_model = "file-model";
  settings.embedding_dim = 768;

  export_settings_to_env(settings);

  struct Expect {
    std::string_view name;
    std::optional<std::string> value;
  };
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
