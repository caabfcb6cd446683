/*
 * Takes checks, downloads and installs from the dispatcher's commands down to a loopback server
 * that plays the update host. Keys and signatures are made once for the suite, while each test
 * gets its own server and an update state that trusts the test key. A test prepares the server's
 * answers, calls commands by name, and compares the reply, the recorded status events and the
 * number of requests. Checks run in a child process, so some tests put a shell script in its
 * place. The last test reads such a process's answer as plain text.
 */
#include "desktop/update/self_update.hpp"

#include "desktop/startup/build_info.hpp"
#include "desktop/startup/startup.hpp"
#include "desktop/tests/commands/dispatch_fixture.hpp"
#include "desktop/tests/update/minisign_tool.hpp"
#include "desktop/tests/update/update_server.hpp"
#include "desktop/update/update_check_process.hpp"
#include "desktop/update/update_signature.hpp"
#include "desktop/update/update_urls.hpp"
#include "desktop/update/updater.hpp"
#include "common/text/base64.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::desktop {
namespace {

using testing::UpdateAnswer;
using Json = nlohmann::ordered_json;

// The signatures are made over exactly these bytes, and a finished download must report their
// length.
constexpr std::string_view kPackage = "MZ a stand-in for the 9.9.9 installer";

// Folder and file take their versions separately so that a case can make them disagree, such as
// folder 9.9.9 with a file for 9.9.10.
std::string package_path(std::string_view folder, std::string_view file_version) {
  return std::string(kUpdateReleasesPath) + std::string(folder) + "/Tarvo_" + std::string(file_version) +
         "_x64-setup.exe";
}

std::string package_url(std::string_view version) {
  return "https://" + std::string(update_host()) + package_path(version, version);
}

// The default signature is not a minisign one. That is enough for a check, which does not verify
// it; a download with it fails.
UpdateAnswer feed_answer(std::string_view version, std::string url, std::string signature = "c2ln",
                         Json extra = Json::object()) {
  Json feed = {
      {"version", version},
      {"notes", "Fixes"},
      {"pub_date", "2025-01-02T03:04:05Z"},
      {"platforms", {{"windows-x86_64", {{"url", std::move(url)}, {"signature", std::move(signature)}}}}},
  };
  // Members of `extra` replace those above or are added to them, so a test can bring its own notes
  // without building a whole feed.
  for (auto& [key, value] : extra.items()) feed[key] = value;
  return UpdateAnswer{.status = 200, .body = feed.dump(), .content_type = "application/json"};
}

// Leaves the valid manifest in the body, so the status alone has to make the check fail.
UpdateAnswer error_status(UpdateAnswer answer) {
  answer.status = 503;
  return answer;
}

UpdateAnswer package_answer(std::string_view bytes) { return UpdateAnswer{.status = 200, .body = std::string(bytes)}; }

// Keys and signatures, made once by the real minisign.
struct Signing {
  tarvo::testing::TempDir dir;
  testing::MinisignKey release_key;
  std::string good;           // over kPackage with the release key, for 9.9.9
  std::string other_bytes;    // over other bytes with the release key
  std::string other_key;      // over kPackage with another key
  std::string no_version;     // over kPackage with the release key, naming no version
  std::string older_version;  // over kPackage with the release key, for 9.9.8
};

// minisign's own trusted comment with the version the package was signed for.
std::string signed_for(std::string_view version) {
  return "timestamp:1735787045\tfile:Tarvo_" + std::string(version) + "_x64-setup.exe\tversion:" + std::string(version);
}

class SelfUpdate : public ::testing::Test {
 protected:
  // Runs once before the suite's first test, which spares every test the minisign runs. signing_
  // is set last, so a pointer that is not null means a complete set; after a failure it stays null
  // and SetUp fails each test.
  static void SetUpTestSuite() {
    auto signing = std::make_unique<Signing>();
    auto release_key = testing::make_minisign_key(signing->dir.path(), "release");
    auto other_key = testing::make_minisign_key(signing->dir.path(), "other");
    ASSERT_TRUE(release_key && other_key);
    signing->release_key = *release_key;
    const auto hashed = testing::SignatureKind::hashed;
    auto good = testing::minisign_sign(*release_key, kPackage, signing->dir.path(), hashed, signed_for("9.9.9"));
    auto other_bytes =
        testing::minisign_sign(*release_key, "MZ something else", signing->dir.path(), hashed, signed_for("9.9.9"));
    auto by_other_key = testing::minisign_sign(*other_key, kPackage, signing->dir.path(), hashed, signed_for("9.9.9"));
    // The comment still has 9.9.9 in its file name. Without a version field of its own that does
    // not count as naming the version.
    auto no_version = testing::minisign_sign(*release_key, kPackage, signing->dir.path(), hashed,
                                             "timestamp:1735787045\tfile:Tarvo_9.9.9_x64-setup.exe");
    auto older_version =
        testing::minisign_sign(*release_key, kPackage, signing->dir.path(), hashed, signed_for("9.9.8"));
    ASSERT_TRUE(good && other_bytes && by_other_key && no_version && older_version);
    signing->good = *good;
    signing->other_bytes = *other_bytes;
    signing->other_key = *by_other_key;
    signing->no_version = *no_version;
    signing->older_version = *older_version;
    signing_ = std::move(signing);
  }
  static void TearDownTestSuite() { signing_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(signing_);
    // The server has to run before fresh_updates, because the updater's configuration takes its
    // transport from it.
    auto started = testing::UpdateServer::start();
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
    fresh_updates();
  }

  // A new update state (phase "idle") whose updater trusts the test key and
  // reaches the update host on the loopback server. Its checks run in the
  // program's own executable unless another is given.
  void fresh_updates(std::filesystem::path check_program = TARVO_EXECUTABLE) {
    // Replaces the whole state, including any pending release, and forgets recorded events, so
    // each case in a loop starts from nothing. dispatcher_ works on the same fixture state and
    // therefore finds the new object.
    fixture_.state().updates = std::make_shared<Updates>(test_config(std::move(check_program)));
    fixture_.shell().clear_recorded_events();
  }

  UpdaterConfig test_config(std::filesystem::path check_program = TARVO_EXECUTABLE) const {
    // Starts from the program's built-in configuration, so its other rules, such as requiring a
    // signed version, apply in the tests too.
    UpdaterConfig config = builtin_updater_config();
    config.pubkey = signing_->release_key.public_base64;
    config.test_transport = server_->transport();
    config.check_program = std::move(check_program);
    return config;
  }

  // A shell script that stands in for the check's process.
  std::filesystem::path script(std::string_view name, std::string_view body) const {
    const std::filesystem::path path = scripts_ / std::string(name);
    // The stream is a temporary and closes at the end of this statement. Linux refuses to execute
    // a file that is still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }

  Updates& updates() { return *fixture_.state().updates; }

  // Changes the visible status and nothing else: a phase of "available" set here has no release
  // behind it that could be downloaded.
  void set_status(const UpdateStatus& status) { (*updates().state().lock_ignoring_poison()).status = status; }

  // The reply, ok or not, as JSON.
  std::pair<bool, Json> call(std::string name) {
    auto answer = fixture_.call(dispatcher_, std::move(name), nlohmann::json::object());
    // Turns a missing answer into a reply that no test expects, so the test fails with a readable
    // text.
    if (!answer) return {false, "no answer"};
    return {answer->ok, Json::parse(answer->json)};
  }

  std::vector<Json> status_events() {
    std::vector<Json> events;
    for (const auto& event : fixture_.shell().recorded_events()) {
      if (event.event == kUpdateStatusEvent) events.push_back(Json::parse(event.payload_text));
    }
    return events;
  }

  std::vector<std::string> event_phases() {
    std::vector<std::string> phases;
    for (const auto& event : status_events()) phases.push_back(event["phase"]);
    return phases;
  }

  static std::unique_ptr<Signing> signing_;
  testing::DispatchFixture fixture_;
  // Built on the state and shell of fixture_, which therefore has to be declared first.
  Dispatcher dispatcher_{fixture_.state(), fixture_.shell(), command_bodies()};
  std::unique_ptr<testing::UpdateServer> server_;
  tarvo::testing::TempDir scripts_;
};

std::unique_ptr<Signing> SelfUpdate::signing_;

TEST_F(SelfUpdate, CheckOffersOnlyNewerReleasesFromTrustedUrls) {
  const std::string feed(update_feed_url());
  const std::string host(update_host());
  struct Case {
    const char* name;
    std::vector<UpdateAnswer> feed_answers;  // in the order the feed gives them
    std::string phase;
    // A followed redirect adds a request. Two redirects make 3: the feed, then each new address.
    // With three redirects the last one arrives as the answer to request 3 and is not followed, so
    // the count stays at 3 and the manifest behind it is not fetched.
    size_t feed_requests = 1;
  };
  // An offer needs a version above the running one and a package URL with https, the update host,
  // no other port, no query, and one and the same version in folder and file name. An offer that
  // breaks the URL rules is a failed check, not "up_to_date".
  const Case cases[] = {
      {"newer release", {feed_answer("9.9.9", package_url("9.9.9"))}, "available"},
      {"same version", {feed_answer(kVersion, package_url(kVersion))}, "up_to_date"},
      {"older version", {feed_answer("0.0.1", package_url("0.0.1"))}, "up_to_date"},
      {"package on another host",
       {feed_answer("9.9.9", "https://downloads.example.com" + package_path("9.9.9", "9.9.9"))},
       "error"},
      {"package over http", {feed_answer("9.9.9", "http://" + host + package_path("9.9.9", "9.9.9"))}, "error"},
      {"package on port 8443", {feed_answer("9.9.9", "https://" + host + ":8443" + package_path("9.9.9", "9.9.9"))},
       "error"},
      {"package url with a query", {feed_answer("9.9.9", package_url("9.9.9") + "?token=1")}, "error"},
      {"file of another version", {feed_answer("9.9.9", "https://" + host + package_path("9.9.9", "9.9.10"))},
       "error"},
      {"folder not a version", {feed_answer("9.9.9", "https://" + host + package_path("latest", "latest"))}, "error"},
      {"feed missing", {UpdateAnswer{.status = 404, .body = "gone"}}, "error"},
      {"feed not a manifest", {UpdateAnswer{.status = 200, .body = "<html>maintenance</html>"}}, "error"},
      {"manifest with an error status", {error_status(feed_answer("9.9.9", package_url("9.9.9")))}, "error"},
      {"two redirects to the feed",
       {testing::redirect_to(feed), testing::redirect_to(feed, 307), feed_answer("9.9.9", package_url("9.9.9"))},
       "available",
       3},
      {"a third redirect",
       {testing::redirect_to(feed), testing::redirect_to(feed), testing::redirect_to(feed),
        feed_answer("9.9.9", package_url("9.9.9"))},
       "error",
       3},
      {"redirect to another host", {testing::redirect_to("https://mirror.example.com/latest.json")}, "error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the answers and counts of the case before, so it has to come before this case's
    // answers are queued.
    server_->reset();
    for (const auto& answer : c.feed_answers) server_->queue(std::string(kUpdateFeedPath), answer);
    fresh_updates();

    const auto [ok, status] = call("update_check");
    // The command succeeds even when the check fails; the failure is told in the status, through
    // its phase and error.
    ASSERT_TRUE(ok) << status;
    EXPECT_EQ(status["phase"], c.phase);
    EXPECT_EQ(status["error"], c.phase == "error" ? Json("update_check_failed") : Json(nullptr));
    EXPECT_EQ(status["version"], c.phase == "available" ? Json("9.9.9") : Json(nullptr));
    EXPECT_EQ(event_phases(), (std::vector<std::string>{"checking", c.phase}));
    EXPECT_EQ(server_->count(kUpdateFeedPath), c.feed_requests);
    // Nothing but the feed is fetched by a check.
    EXPECT_EQ(server_->total_count(), c.feed_requests);
  }
}

TEST_F(SelfUpdate, AnOfferCarriesItsNotesAndReachesTheWindows) {
  std::string long_notes;
  for (int i = 0; i < 5000; ++i) long_notes += "\U0001F600";  // one character, four bytes
  server_->set(std::string(kUpdateFeedPath),
               feed_answer("9.9.9", package_url("9.9.9"), "c2ln",
                           {{"notes", long_notes},
                            {"notes_i18n", {{"zh-CN", "修复"}, {"en", "  Fixes\n"}, {"fr", "Corrections"}}}}));

  const auto [ok, status] = call("update_check");
  ASSERT_TRUE(ok) << status;
  // The notes keep 4000 of 5000 characters, which is 16000 of 20000 bytes; fr is dropped and the
  // spaces around the English text stay. ordered_json compares members in order, so this also
  // fixes the order in the status.
  const Json expected = {
      {"phase", "available"},
      {"current_version", kVersion},
      {"version", "9.9.9"},
      {"notes", long_notes.substr(0, 4000 * 4)},
      {"notes_i18n", {{"en", "  Fixes\n"}, {"zh-CN", "修复"}}},
      {"downloaded", 0},
      {"total", nullptr},
      {"error", nullptr},
      {"enabled", true},
  };
  EXPECT_EQ(status, expected);
  const auto events = status_events();
  ASSERT_EQ(events.size(), 2u);
  // The event sent to the windows, the command's reply and a later update_status must all show the
  // same status.
  EXPECT_EQ(events[1], expected);
  EXPECT_EQ(call("update_status").second, expected);
}

TEST_F(SelfUpdate, ChecksLeaveRunningWorkAlone) {
  for (std::string_view phase : {kPhaseChecking, kPhaseDownloading, kPhaseReady, kPhaseInstalling}) {
    SCOPED_TRACE(phase);
    fresh_updates();
    // The 7 is a mark: a check that started over and reset the progress would lose it. In these
    // phases a check just replies with the current status, without an event or a request.
    set_status(UpdateStatus{.phase = phase, .current_version = std::string(kVersion), .downloaded = 7});
    const auto [ok, status] = call("update_check");
    ASSERT_TRUE(ok) << status;
    EXPECT_EQ(status["phase"], phase);
    EXPECT_EQ(status["downloaded"], 7);
    EXPECT_TRUE(status_events().empty());
  }
  EXPECT_EQ(server_->total_count(), 0u);
}

TEST_F(SelfUpdate, ACheckAfterAFailedStepClearsTheErrorOnly) {
  server_->set(std::string(kUpdateFeedPath), feed_answer("9.9.9", package_url("9.9.9")));
  struct Case {
    std::string_view phase;
    std::string_view error;
  };
  // The two ways to have an error on display: a check that failed, and an offer whose download
  // failed. A new check has to work from both.
  for (const Case& c : {Case{kPhaseError, kUpdateCheckFailed}, Case{kPhaseAvailable, kUpdateDownloadFailed}}) {
    SCOPED_TRACE(c.phase);
    fresh_updates();
    set_status(UpdateStatus{.phase = c.phase,
                            .current_version = std::string(kVersion),
                            .downloaded = 10,
                            .total = 20,
                            .error = c.error});
    const auto [ok, status] = call("update_check");
    ASSERT_TRUE(ok) << status;
    const auto events = status_events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["phase"], "checking");
    // The old error is gone as soon as the check begins, not when it ends, while the progress of
    // 10 out of 20 stays through to the final status.
    EXPECT_EQ(events[0]["error"], nullptr);
    EXPECT_EQ(status["phase"], "available");
    EXPECT_EQ(status["error"], nullptr);
    EXPECT_EQ(status["downloaded"], 10);
    EXPECT_EQ(status["total"], 20);
  }
}

TEST_F(SelfUpdate, OnlyAPackageWithAValidSignatureBecomesReady) {
  const std::string package = package_path("9.9.9", "9.9.9");
  struct Case {
    const char* name;
    std::string signature;
    UpdateAnswer package_answer;
    bool ready;
  };
  // The last two cases carry the good signature, so it is the fetch that makes them fail. In the
  // four after the first, the signature itself is well-formed but was made for other bytes, with
  // another key, or without the offered version.
  const Case cases[] = {
      {"signed by the release key", signing_->good, package_answer(kPackage), true},
      {"signature over other bytes", signing_->other_bytes, package_answer(kPackage), false},
      {"signed with another key", signing_->other_key, package_answer(kPackage), false},
      {"signature naming no version", signing_->no_version, package_answer(kPackage), false},
      {"signature for another version", signing_->older_version, package_answer(kPackage), false},
      {"signature not minisign", "c2ln", package_answer(kPackage), false},
      {"package missing", signing_->good, UpdateAnswer{.status = 404, .body = "gone"}, false},
      {"package moved to another host", signing_->good, testing::redirect_to("https://cdn.example.com/p.exe"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->reset();
    server_->set(std::string(kUpdateFeedPath), feed_answer("9.9.9", package_url("9.9.9"), c.signature));
    server_->set(package, c.package_answer);
    fresh_updates();
    // Holds for every signature in the table, even the one that is not minisign's: signatures are
    // looked at when the package is downloaded.
    ASSERT_EQ(call("update_check").second["phase"], "available");
    // Drops the events of the check, so that the first one seen below belongs to the download.
    fixture_.shell().clear_recorded_events();

    const auto [ok, status] = call("update_download");
    ASSERT_TRUE(ok) << status;
    // One request in every case: a failed download is not repeated by itself.
    EXPECT_EQ(server_->count(package), 1u);
    const auto events = status_events();
    // Not an exact number, because progress events may come between the first and the last.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front()["phase"], "downloading");
    EXPECT_EQ(events.front()["downloaded"], 0);
    EXPECT_EQ(events.front()["total"], nullptr);
    EXPECT_EQ(events.back(), status);
    if (c.ready) {
      EXPECT_EQ(status["phase"], "ready");
      EXPECT_EQ(status["error"], nullptr);
      EXPECT_EQ(status["downloaded"], kPackage.size());
      EXPECT_EQ(status["total"], kPackage.size());
    } else {
      // A failed download falls back to the offer and not to the phase "error", and an install
      // then finds nothing that is ready.
      EXPECT_EQ(status["phase"], "available");
      EXPECT_EQ(status["error"], "update_download_failed");
      EXPECT_EQ(call("update_install"), std::make_pair(false, Json("update_not_ready")));
    }
  }
}

// The download itself holds the rule: a package validly signed for no
// version or for another one is refused with its reason, the one signed for
// the offered release is handed on; the configuration's switch is what the
// updater reads.
TEST_F(SelfUpdate, ADownloadTakesOnlyThePackageSignedForTheOfferedVersion) {
  const std::string package = package_path("9.9.9", "9.9.9");
  server_->set(package, package_answer(kPackage));
  struct Case {
    const char* name;
    std::string signature;
    bool require_signed_version;
    std::string error;  // empty: the package comes back
  };
  const Case cases[] = {
      {"no version", signing_->no_version, true, std::string(kSignedVersionMissing)},
      {"another version", signing_->older_version, true,
       "The update signature was made for version 9.9.8, not for the offered version 9.9.9."},
      {"the offered version", signing_->good, true, ""},
      {"no version, not required", signing_->no_version, false, ""},
      {"another key, not required", signing_->other_key, false, "the package was signed with another key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Calls the download directly, because the command reports every failure as
    // "update_download_failed" and the reason can be seen just here.
    Updater updater{.config = test_config(), .timeout = std::chrono::seconds(30), .client = configure_update_client({})};
    // The switch governs the version alone: with it off, a signature without a version passes, but
    // one by another key is still refused.
    updater.config.require_signed_version = c.require_signed_version;
    const UpdateRelease release{
        .version = "9.9.9", .notes = std::nullopt, .feed = nullptr, .download_url = package_url("9.9.9"),
        .signature = c.signature};
    const auto downloaded = download_update(updater, release, [](std::size_t, std::optional<std::uint64_t>) {});
    if (c.error.empty()) {
      ASSERT_TRUE(downloaded) << downloaded.error();
      EXPECT_EQ(*downloaded, kPackage);
    } else {
      ASSERT_FALSE(downloaded);
      EXPECT_EQ(downloaded.error(), c.error);
    }
  }
  // The cases set the switch themselves, so they would not notice if the program's own
  // configuration had it off.
  EXPECT_TRUE(builtin_updater_config().require_signed_version);
}

TEST_F(SelfUpdate, DownloadsStartOnlyFromAnOffer) {
  struct Case {
    std::string_view phase;
    bool ok;  // false: "update_unavailable"
  };
  // "available" here has no pending release behind it.
  for (const Case& c : {Case{kPhaseIdle, true}, Case{kPhaseUpToDate, true}, Case{kPhaseError, true},
                        Case{kPhaseReady, true}, Case{kPhaseAvailable, false}}) {
    SCOPED_TRACE(c.phase);
    fresh_updates();
    set_status(UpdateStatus{.phase = c.phase, .current_version = std::string(kVersion)});
    // In the first four phases the command succeeds and returns the status unchanged. "available"
    // promises a release, so it fails when there is none to fetch.
    const auto [ok, reply] = call("update_download");
    EXPECT_EQ(ok, c.ok);
    // A success replies with a status object, a failure with a bare string, hence the two ways of
    // reading it.
    EXPECT_EQ(ok ? reply["phase"] : reply, ok ? Json(c.phase) : Json("update_unavailable"));
    EXPECT_TRUE(status_events().empty());
  }
  EXPECT_EQ(server_->total_count(), 0u);
}

TEST_F(SelfUpdate, InstallingReportsThatThisPlatformCannotAndKeepsThePackage) {
  server_->set(std::string(kUpdateFeedPath), feed_answer("9.9.9", package_url("9.9.9"), signing_->good));
  server_->set(package_path("9.9.9", "9.9.9"), package_answer(kPackage));
  ASSERT_EQ(call("update_check").second["phase"], "available");
  ASSERT_EQ(call("update_download").second["phase"], "ready");
  fixture_.shell().clear_recorded_events();

  // The second attempt shows that a failed install keeps the package: it goes through the same
  // phases again, and the package is still requested just once, by the download.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The reply names the platform as the reason, while the status carries the general
    // "update_install_failed".
    EXPECT_EQ(call("update_install"), std::make_pair(false, Json(kInstallUnsupported)));
    const auto status = call("update_status").second;
    EXPECT_EQ(status["phase"], "ready");
    EXPECT_EQ(status["error"], "update_install_failed");
    // A failed install must leave no hold on the work gate, shared or exclusive, or later work
    // would find it taken.
    EXPECT_EQ(fixture_.state().work_gate->counts(), (WorkGateCounts{.shared_count = 0, .exclusive = false}));
  }
  EXPECT_EQ(event_phases(), (std::vector<std::string>{"installing", "ready", "installing", "ready"}));
  EXPECT_EQ(server_->count(package_path("9.9.9", "9.9.9")), 1u);
}

TEST_F(SelfUpdate, TheLaunchCheckRunsInTheBackground) {
  server_->set(std::string(kUpdateFeedPath), feed_answer("9.9.9", package_url("9.9.9")));
  spawn_update_check(fixture_.shell(), fixture_.state().updates);

  // One deadline for both waits below, so a check that hangs fails the test instead of blocking
  // it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::optional<std::string> last_phase;
  // `next` is the index of the awaited event and moves on when one has arrived. A second without
  // an event leads to asking for the same index again, so neither "checking" nor "available" is
  // skipped.
  for (size_t next = 0; std::chrono::steady_clock::now() < deadline && last_phase != "available";) {
    const auto event = fixture_.shell().wait_for_event(kUpdateStatusEvent, std::chrono::seconds(1), next);
    if (!event) continue;
    last_phase = Json::parse(event->payload_text)["phase"];
    ++next;
  }
  EXPECT_EQ(last_phase, "available");
  EXPECT_EQ(lock_update_state(updates()).version, "9.9.9");
  // The task lets go of the state as it ends; the shell must outlive it.
  while (fixture_.state().updates.use_count() > 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(fixture_.state().updates.use_count(), 1);
}

// The check's process is this program's own executable; whatever goes wrong
// with it is a failed check, never an offer, and the program is left with no
// process of it behind.
TEST_F(SelfUpdate, ACheckWhoseProcessFailsIsAFailedCheck) {
  // The body the server would send, in Base64 as the child's answer carries it.
  const std::string good = common::base64_encode(feed_answer("9.9.9", package_url("9.9.9")).body);
  // The stand-ins take the request and answer as a check that found a newer
  // release would, or try to.
  const std::string take_request = "cat <&3 >/dev/null; ";
  // Descriptor 3 carries the request in and the answer out. The text stands in single quotes and
  // so must not contain one; printf '%s' leaves backslashes alone, which the Base64 case needs so
  // that its \n arrives as a JSON escape.
  const auto answer = [&](std::string_view text) {
    return take_request + "printf '%s' '" + std::string(text) + "' >&3";
  };
  const std::string offer = answer("{\"feed\":\"" + good + "\"}");
  struct Case {
    const char* name;
    std::filesystem::path program;
  };
  // The first two write a complete offer before they end badly, so the way the process ends
  // outweighs what it said. The others end with status 0 or do not start at all, and fail by their
  // answer or the lack of one.
  const Case cases[] = {
      {"killed by a signal", script("killed", offer + "; kill -9 $$")},
      {"a good answer, then a failure status", script("status", offer + "; exit 3")},
      {"no answer", script("silent", take_request + "exit 0")},
      {"not JSON", script("garbage", answer("{\"feed\":"))},
      {"a feed and a failure", script("both", answer("{\"feed\":\"" + good + "\",\"error\":\"x\"}"))},
      {"a feed not in Base64", script("base64", answer("{\"feed\":\"" + good + "\\n\"}"))},
      {"another member", script("other", answer("{\"release\":\"" + good + "\"}"))},
      {"an empty failure", script("empty", answer("{\"error\":\"\"}"))},
      {"an answer over the limit",
       script("large", take_request + "head -c " + std::to_string(kUpdateCheckAnswerLimit + 1) + " /dev/zero >&3")},
      {"a program that is not there", scripts_ / "missing"},
  };
  // A good feed is ready on purpose: if the program fetched it itself after its process failed,
  // the case would show an offer and the server a request.
  server_->set(std::string(kUpdateFeedPath), feed_answer("9.9.9", package_url("9.9.9")));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_updates(c.program);
    const auto [ok, status] = call("update_check");
    ASSERT_TRUE(ok) << status;
    EXPECT_EQ(status["phase"], "error");
    EXPECT_EQ(status["error"], "update_check_failed");
    EXPECT_EQ(event_phases(), (std::vector<std::string>{"checking", "error"}));
  }
  // The stand-ins never asked for the feed.
  EXPECT_EQ(server_->total_count(), 0u);

  // The same answer from a process that ends well is an offer.
  fresh_updates(script("offer", offer));
  // Shows that the scripts' way of answering works, so the failures above come from what each case
  // changed.
  EXPECT_EQ(call("update_check").second["phase"], "available");
}

// True when the process is gone or a zombie, since its new parent may reap it late. The stat line
// reads "pid (name) state ..." and the name may itself contain brackets, so the last ") " is the
// one that counts: in "42 (a) b) Z 1" the state is Z. A line without it counts as still running.
bool has_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto state = line.rfind(") ");
  return state != std::string::npos && line.substr(state + 2, 1) == "Z";
}

TEST_F(SelfUpdate, ACheckStillRunningAtItsTimeOutEndsWithItsProcess) {
  // A stand-in that keeps running with a process of its own beside it, and
  // the program's executable waiting on a feed that does not come.
  const auto started = scripts_ / "started";
  // $$ is the shell's process id, which exec hands on to the second sleep, and $! is that of the
  // sleep in the background. Both ids are on file before the exec, so the test can look for the
  // processes afterwards.
  const auto stuck = script("stuck", "sleep 600 & echo $$ $! > '" + started.string() + "'; exec sleep 600");
  server_->set(std::string(kUpdateFeedPath), UpdateAnswer{.status = 200, .body = "{}", .hold = true});
  // The script does not talk to the server and the program's own executable does, which is why one
  // feed request is counted for two checks.
  for (const auto& program : {stuck, std::filesystem::path(TARVO_EXECUTABLE)}) {
    SCOPED_TRACE(program.string());
    // Short, so that the test waits 300 ms for each program and not for the 600 seconds of the
    // sleeps.
    Updater updater{.config = test_config(program), .timeout = std::chrono::milliseconds(300)};
    const auto checked = check_update(updater);
    ASSERT_FALSE(checked);
    EXPECT_FALSE(checked.error().empty());
  }
  EXPECT_EQ(server_->count(kUpdateFeedPath), 1u);

  pid_t leader = 0;
  pid_t beside = 0;
  ASSERT_TRUE(std::ifstream(started) >> leader >> beside);
  // The leader is reaped with the check; the process beside it is killed
  // with its group and reaped by whoever took it over.
  EXPECT_EQ(::kill(leader, 0), -1);
  // Signal 0 delivers nothing and just asks whether the process exists. A zombie still has its id,
  // so ESRCH shows that the leader was reaped and not merely killed.
  EXPECT_EQ(errno, ESRCH);
  // Unlike the leader, this process need not have ended when the check returns, so its end is
  // awaited for up to ten seconds.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!has_ended(beside) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(has_ended(beside));
}

TEST(UpdateCheckAnswer, IsReadStrictly) {
  const std::string feed = "{\"version\":\"9.9.9\"}";
  // A feed of exactly the limit is read and one byte more is refused. The limit counts decoded
  // bytes, not the longer Base64 text.
  const std::string at_limit(kUpdateFeedLimit, 'x');
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> body;  // none: a failure
    std::string error{};
  };
  // A failure the process reports comes back word for word, while an answer of the wrong form gets
  // the prefix "the update check's answer is not one", so the two can be told apart. In the last
  // case the Base64 symbols take offsets 0 to 3, which puts the line break, symbol 10, at offset
  // 4.
  const Case cases[] = {
      {"a feed", "{\"feed\":\"" + common::base64_encode(feed) + "\"}", feed},
      {"an empty feed", "{\"feed\":\"\"}", ""},
      {"a feed at the limit", "{\"feed\":\"" + common::base64_encode(at_limit) + "\"}", at_limit},
      {"a failure", "{\"error\":\"the update server answered with status 503\"}", std::nullopt,
       "the update server answered with status 503"},
      {"a feed over the limit", "{\"feed\":\"" + common::base64_encode(at_limit + "x") + "\"}", std::nullopt,
       "the update check's answer is not one: a feed over the limit"},
      {"an empty failure", "{\"error\":\"\"}", std::nullopt, "the update check's answer is not one: a bad failure"},
      {"a long failure", "{\"error\":\"" + std::string(4097, 'e') + "\"}", std::nullopt,
       "the update check's answer is not one: a bad failure"},
      {"two members", "{\"feed\":\"\",\"error\":\"x\"}", std::nullopt,
       "the update check's answer is not one: not an object of one member"},
      {"an array", "[\"feed\"]", std::nullopt, "the update check's answer is not one: not an object of one member"},
      {"a number", "{\"feed\":1}", std::nullopt, "the update check's answer is not one: not text"},
      {"another member", "{\"body\":\"\"}", std::nullopt,
       "the update check's answer is not one: neither a feed nor a failure"},
      {"a line break in the Base64", "{\"feed\":\"e30=\\n\"}", std::nullopt,
       "the update check's answer is not one: Invalid symbol 10, offset 4."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_update_check_answer(c.text);
    ASSERT_EQ(read.has_value(), c.body.has_value()) << (read ? *read : read.error());
    if (c.body) {
      EXPECT_EQ(*read, *c.body);
    } else {
      EXPECT_EQ(read.error(), c.error);
    }
  }
  // Text that is not one JSON value names where it goes wrong.
  for (std::string_view text : {"", "{\"feed\":\"\"} {}", "{\"feed\":\"\"", "\xEF\xBB\xBF{\"feed\":\"\"}"}) {
    SCOPED_TRACE(text);
    const auto read = read_update_check_answer(text);
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().starts_with("the update check's answer is not one: ")) << read.error();
  }
  EXPECT_FALSE(read_update_check_answer(std::string(kUpdateCheckAnswerLimit + 1, ' ')));
}

}  // namespace
}  // namespace tarvo::desktop
