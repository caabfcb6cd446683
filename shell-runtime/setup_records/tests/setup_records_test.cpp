// The records the setup program leaves, as the runner reads them, and the
// payload the runner writes for it.

#include "common/text/base64.hpp"
#include "platform/credentials/credentials.hpp"
#include "platform/secret_box/secret_box.hpp"
#include "shell-runtime/setup/request/setup_payload.hpp"
#include "shell-runtime/setup_records/sandbox_credentials.hpp"
#include "shell-runtime/setup_records/setup_error_report.hpp"
#include "shell-runtime/setup_records/setup_marker_record.hpp"
#include "shell-runtime/setup_records/setup_payloads.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

namespace tarvo::shell_runtime {
namespace {

namespace fs = std::filesystem;

// Rewrites an existing file in place, so its inode stays, and follows a symbolic link at the path.
// The stream is a temporary that closes at the end of the statement, so the text is in the file
// when this returns.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// Covers the object and the array form. [1002,"a"] is refused because online_username is missing,
// and a number for created_at because it must be a string or null. Version 1001 reads: the parser
// does not judge whether a version is current.
TEST(SetupMarkerRecord, ShapesOfTheMarker) {
  struct Case {
    std::string text;
    bool reads;
  } cases[] = {
      {R"({"version":1002,"offline_username":"a","online_username":"b"})", true},
      {R"([1002,"a","b"])", true},
      {R"([1002,"a"])", false},
      {"", false},
      {R"({"version":1001,"offline_username":"a","online_username":"b","created_at":null,"proxy_ports":[8080,8080]})", true},
      {R"({"version":1002,"offline_username":"a","online_username":"b","created_at":5})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(deserialize_setup_marker(c.text).has_value(), c.reads);
  }
  // Taken by position, so a row inserted earlier in the table would change which text is checked
  // here.
  auto marker = deserialize_setup_marker(cases[4].text);
  ASSERT_TRUE(marker);
  EXPECT_EQ(marker->version, 1001u);
  // Repeated ports are kept as they were written, in order.
  EXPECT_EQ(marker->proxy_ports, (std::vector<std::uint16_t>{8080, 8080}));
  EXPECT_FALSE(marker->allow_local_binding);
}

// An empty error means that the text must read. The first row mixes both account forms, an object
// in another order with an unknown member and an array, beside an unknown member at the top. In
// the other rows the online account is at fault: one element too few is reported as an invalid
// length, one too many as trailing characters.
TEST(SandboxUsersFileRecord, AccountRecordsAndTheirFile) {
  const std::string account = R"("offline":{"username":"a","password":"p"})";
  struct Case {
    std::string text;
    std::string error;  // empty: it reads
  } cases[] = {
      {R"({"version":1002,"offline":{"password":"p","username":"a","created_at":1},"online":["b","q"],"x":0})", ""},
      {R"({"version":1002,)" + account + R"(,"online":{}})", "missing field `username`"},
      {R"({"version":1002,)" + account + R"(,"online":{"username":"b","username":"b","password":"q"}})",
       "duplicate field `username`"},
      {R"({"version":1002,)" + account + R"(,"online":["b"]})",
       "invalid length 1, expected struct SandboxUserRecord with 2 elements"},
      {R"({"version":1002,)" + account + R"(,"online":["b","q","r"]})", "trailing characters"},
      {R"({"version":1002,)" + account + "}", "missing field `online`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto users = deserialize_sandbox_users_file(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(users) << users.error().message();
    } else {
      ASSERT_FALSE(users);
      EXPECT_EQ(users.error().text(), c.error);
    }
  }
}

// A plain open of a FIFO for reading waits for a writer, and there is none here, so a reader that
// waited would stall this test instead of failing it.
TEST(SetupFiles, AFifoOrALinkPlantedInTheHomeIsNoRecordAndNoHang) {
  testing::TempDir home;
  testing::TempDir elsewhere;
  const std::string marker = R"({"version":1002,"offline_username":"a","online_username":"b"})";
  // The link's target holds a valid marker, so a reader that followed the link would return a
  // record and be noticed.
  write(elsewhere / "marker.json", marker);
  fs::create_directories(home / ".sandbox");
  fs::create_directories(home / ".sandbox-secrets");
  fs::create_symlink(elsewhere / "marker.json", setup_marker_path(home.path()));
  ASSERT_EQ(::mkfifo(sandbox_users_file_path(home.path()).c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(setup_error_report_path(home.path()).c_str(), 0600), 0);
  EXPECT_FALSE(read_setup_marker(home.path()));
  EXPECT_FALSE(read_sandbox_users_file(home.path()));
  auto report = read_setup_error_report(home.path());
  ASSERT_FALSE(report);
  // The marker and users readers turn a failed read into no record, while the report reader hands
  // the failure on with the path in its text.
  EXPECT_EQ(report.error().text(), "read " + setup_error_report_path(home.path()).string());
  EXPECT_FALSE(is_sandbox_setup_complete(home.path()));
  // The same bytes in the file itself read.
  fs::remove(setup_marker_path(home.path()));
  // The link had to be removed first, or this write would go through it into the file in the other
  // folder.
  write(setup_marker_path(home.path()), marker);
  EXPECT_TRUE(read_setup_marker(home.path()));
  // Past 64 KiB it is no marker.
  write(setup_marker_path(home.path()), marker + std::string(70000, ' '));
  // The 70000 spaces alone exceed the limit of 64 << 10 = 65536 bytes, so read_setup_file fails
  // with EFBIG and nothing is parsed.
  EXPECT_FALSE(read_setup_marker(home.path()));
}

// The runner reads these files before every command and keeps what it read
// of a file that has settled; whatever happens to the file afterwards is
// seen by the next read.
TEST(SetupFiles, EveryChangeToAFileAlreadyReadIsSeenByTheNextRead) {
  const std::string before = R"({"version":1001,"offline_username":"a","online_username":"b"})";
  const std::string after = R"({"version":1002,"offline_username":"a","online_username":"b"})";
  // With equal sizes, the rewrite in place can be told from the old file by its times alone, as
  // the inode stays the same too.
  ASSERT_EQ(before.size(), after.size());
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    // The version the next read must give, or none when there must be no marker.
    std::optional<std::uint32_t> version;
  };
  const std::vector<Case> cases = {
      {"rewritten in place, same size",
       [&](const fs::path& path) {
         const int fd = ::open(path.c_str(), O_WRONLY);
         // An ASSERT inside a lambda leaves just the lambda: the failure is recorded, but the test
         // body goes on.
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::pwrite(fd, after.data(), after.size(), 0), static_cast<ssize_t>(after.size()));
         ::close(fd);
       },
       1002},
      {"replaced by a rename",
       [&](const fs::path& path) {
         // Both files exist until the rename, so the new one is sure to have another inode than
         // the old.
         write(path.string() + ".new", after);
         fs::rename(path.string() + ".new", path);
       },
       1002},
      {"removed", [](const fs::path& path) { fs::remove(path); }, std::nullopt},
      {"replaced by a FIFO",
       [](const fs::path& path) {
         // lstat then finds no regular file, so the cache is not asked, and the failed open
         // becomes no marker.
         fs::remove(path);
         ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
       },
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir home;
    fs::create_directories(home / ".sandbox");
    const fs::path path = setup_marker_path(home.path());
    write(path, before);
    // Until its last change is some way back, a file is read each time;
    // wait until it is old enough to be kept, reading it all the while.
    // Nothing else marks the time: the change is made at once, then read
    // both before and after it is old enough to be kept in turn.
    const auto written = fs::last_write_time(path);
    // The 200 ms lie beyond the 50 ms window of settled(). On a file system that keeps whole
    // seconds the window is two seconds; the expectations still hold there, but the file may not
    // have been cached yet.
    ASSERT_TRUE(testing::wait_until([&] {
      EXPECT_EQ(read_setup_marker(home.path())->version, 1001u);
      return fs::file_time_type::clock::now() - written > std::chrono::milliseconds(200);
    }));
    // With fine timestamps, the first of these reads stores the bytes at the latest and the second
    // is answered from the cache, so the change is made to a file whose old content is held in
    // memory.
    ASSERT_EQ(read_setup_marker(home.path())->version, 1001u);
    ASSERT_EQ(read_setup_marker(home.path())->version, 1001u);
    c.change(path);
    const auto expect_changed = [&] {
      const auto read = read_setup_marker(home.path());
      if (c.version) {
        ASSERT_TRUE(read);
        EXPECT_EQ(read->version, *c.version);
      } else {
        EXPECT_FALSE(read);
      }
    };
    // At this point a changed file no longer matches the cached stamp, and its new stamp is still
    // too recent to be kept, so the bytes come from the file.
    expect_changed();
    // And once the change itself has settled.
    const auto changed = fs::file_time_type::clock::now();
    // While this loop runs, new content becomes old enough to be stored and takes over the cache
    // slot of the same path. For the removed file and the FIFO nothing is stored and the old entry
    // stays, but it is not compared, since lstat finds no regular file.
    ASSERT_TRUE(testing::wait_until([&] {
      expect_changed();
      return fs::file_time_type::clock::now() - changed > std::chrono::milliseconds(200);
    }));
    expect_changed();
  }
}

// Keeps three outcomes apart: no file is a success that holds none, a good report is a success
// that holds it, and a file that does not parse is an error.
TEST(SetupErrorReportFile, MissingReadsAsNoneAndRemovesQuietly) {
  testing::TempDir home;
  {
    auto none = read_setup_error_report(home.path());
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
  }
  EXPECT_TRUE(remove_setup_error_report(home.path()));
  write(setup_error_report_path(home.path()),
        R"({"code":"helper_log_failed","message":"log folder is gone","pid":7})");
  auto report = read_setup_error_report(home.path());
  ASSERT_TRUE(report && *report);
  // The unknown member pid is skipped, so the report equals one built from the code and message
  // alone.
  EXPECT_EQ(**report, (SetupErrorReport{SetupErrorCode::HelperLogFailed, "log folder is gone"}));
  // Codes are matched by exact case, so the upper-case spelling is refused.
  write(setup_error_report_path(home.path()), R"({"code":"HELPER_LOG_FAILED","message":"m"})");
  EXPECT_FALSE(read_setup_error_report(home.path()));
  // A file holding just a space does exist, so it must give a parse failure and not the none of a
  // missing file.
  write(setup_error_report_path(home.path()), " ");
  auto blank = read_setup_error_report(home.path());
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().text(), "parse " + setup_error_report_path(home.path()).string());
}

TEST(SandboxCredentials, PasswordsOpenOnlyForTheirOwnRecordAndKey) {
  testing::TempDir home;
  // The sealing key belongs to the store, so what is sealed here opens while store-a is the one
  // set.
  platform::set_credential_store(platform::make_file_credential_store(home / "store-a"));
  auto sealed = platform::seal_secret("pass-word");
  ASSERT_TRUE(sealed);
  const std::string good = common::base64_encode(*sealed);
  // The names "a" and "b" differ from those in the users file, so the username checked below shows
  // that credentials come from the users file and not from the marker.
  write(setup_marker_path(home.path()), R"({"version":1002,"offline_username":"a","online_username":"b"})");
  auto users = [&](std::uint32_t version, const std::string& offline, const std::string& online) {
    write(sandbox_users_file_path(home.path()),
          sandbox_users_file_json({version, {"TarvoShellOffline", offline}, {"TarvoShellOnline", online}}));
  };
  // Only the offline password is damaged. The online one must still load, so one bad record does
  // not spoil the other.
  users(1002, "not base64!", good);
  auto online = load_sandbox_credentials(true, home.path());
  ASSERT_TRUE(online && *online);
  EXPECT_EQ((*online)->username, "TarvoShellOnline");
  EXPECT_EQ((*online)->password, "pass-word");
  auto offline = load_sandbox_credentials(false, home.path());
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error().text(), "base64 decode password");
  // Completeness does not depend on the passwords: it holds although the offline one cannot be
  // decoded.
  EXPECT_TRUE(is_sandbox_setup_complete(home.path()));

  // The marker stays at 1002 and the users file alone falls back to 1001, which is enough to make
  // the setup incomplete. Loading then succeeds with no credentials instead of failing.
  users(1001, good, good);
  {
    auto none = load_sandbox_credentials(false, home.path());
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
  }
  EXPECT_FALSE(is_sandbox_setup_complete(home.path()));

  // Sealed under another user's key: the unprotect failure, not a UTF-8 one.
  users(1002, good, good);
  // The files are unchanged and the Base64 is good, so the failure below can come only from the
  // other store's key.
  platform::set_credential_store(platform::make_file_credential_store(home / "store-b"));
  auto foreign = load_sandbox_credentials(false, home.path());
  ASSERT_FALSE(foreign);
  EXPECT_TRUE(foreign.error().text().starts_with("CryptUnprotectData failed: ")) << foreign.error().full();
  // The store is process-wide and its folder goes away with home, so it must not stay set for
  // later tests.
  platform::set_credential_store(nullptr);

  ASSERT_TRUE(delete_sandbox_users_file(home.path(), "sandbox user login failed"));
  EXPECT_FALSE(fs::exists(sandbox_users_file_path(home.path())));
  // Deleting again finds no file and is no failure.
  EXPECT_TRUE(delete_sandbox_users_file(home.path(), "sandbox user login failed"));
}

TEST(SetupPayloadWriter, MembersInOrderAndTheirProducers) {
  const WindowsSandboxProvisioningSettings network{{3128}, true};
  const auto interactive =
      write_setup_payload_json(interactive_provisioning_payload("/h", "host\\me", network, std::nullopt));
  ASSERT_TRUE(interactive);
  // Compared as a whole, so the order of members counts. An absent otel is written as null,
  // whereas user_profile and runtime are left out when unset.
  EXPECT_EQ(*interactive,
            R"({"version":1002,"offline_username":"TarvoShellOffline","online_username":"TarvoShellOnline",)"
            R"("parvi_home":"/h","command_cwd":"/h","read_roots":[],"write_roots":[],"deny_read_paths":[],)"
            R"("deny_write_paths":[],"proxy_ports":[3128],"allow_local_binding":true,"otel":null,)"
            R"("real_user":"host\\me","mode":"interactive-provision","refresh_only":false})");
  struct Case {
    std::optional<std::string> home;
    bool registered;
    // How the JSON must end. An unset and an empty HOME share one tail, without user_profile.
    std::string tail;
  } cases[] = {
      {std::nullopt, false, R"("real_user":"u","mode":"full","refresh_only":true})"},
      {"", false, R"("real_user":"u","mode":"full","refresh_only":true})"},
      {"/home/u", false, R"("real_user":"u","user_profile":"/home/u","mode":"full","refresh_only":true})"},
      {"/home/u", true, R"("real_user":"u","user_profile":"/home/u","mode":"full","runtime":"registered","refresh_only":true})"},
  };
  for (const auto& c : cases) {
    // Has to be in place before the payload is built, since access_refresh_payload reads HOME when
    // it is called.
    testing::ScopedEnv home("HOME", c.home);
    const auto text = write_setup_payload_json(
        access_refresh_payload("/h", "/w", {{"/r"}, {"/w"}, {}, {"/w/.git"}}, network, "u", c.registered));
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->ends_with(c.tail)) << *text;
    // The empty deny_read_paths must be written as [] and not left out.
    EXPECT_NE(text->find(R"("command_cwd":"/w","read_roots":["/r"],"write_roots":["/w"],"deny_read_paths":[],)"
                         R"("deny_write_paths":["/w/.git"])"),
              std::string::npos);
  }
  // The byte 0xff occurs in no valid UTF-8. Building the payload accepts it, and the writer then
  // returns an error instead of throwing.
  auto invalid = write_setup_payload_json(access_refresh_payload("/h\xff", "/w", {}, network, "u", false));
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace tarvo::shell_runtime
