/*
 * Runs a FileWatcher over a real temporary tree and checks which notifications reach its handler.
 * A Fixture makes the folders and starts the watch, a Recorder collects what arrives on the
 * watcher's thread, and the test thread changes files and waits until the recorded list satisfies
 * a condition. Two tables cover the kinds of change and the ways a folder can appear later. The
 * remaining tests cover overflow, loss of the watched folder, a folder that cannot be watched, and
 * destruction while events still arrive. The recorder must outlive the watcher, since the handler
 * points back to it.
 */
#include "platform/files/file_notifications.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Notifications arrive on the watcher's thread; the machine may be busy.
constexpr auto kPatience = 30s;

void write_file(const fs::path& path, const std::string& text) {
  // Append mode creates the file on the first call and extends it on later ones, so a second write
  // reports new data without first cutting the file to nothing.
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << text;
}

// Everything a watcher reported, with a way to wait for a condition on it.
class Recorder {
 public:
  using Seen = std::vector<FileNotification>;

  FileNotificationHandler handler() {
    // The handler captures the recorder by address. The tests declare the recorder before the
    // watcher, so the watcher is destroyed first and cannot call into a dead recorder.
    return [this](FileNotification notification) {
      {
        // The inner block releases the lock before the notify, so a woken waiter does not run
        // straight into a mutex still held.
        std::lock_guard lock(mutex_);
        seen_.push_back(std::move(notification));
      }
      changed_.notify_all();
    };
  }

  bool wait_for(const std::function<bool(const Seen&)>& condition) {
    std::unique_lock lock(mutex_);
    // The condition is tested before the first wait, so notifications that came in earlier are not
    // missed. It runs with the mutex held and must not call seen(), which would lock the same
    // mutex again. The result is false when the time runs out.
    return changed_.wait_for(lock, kPatience, [&] { return condition(seen_); });
  }

  // Returns a copy, because the watcher's thread may grow the list at any moment.
  Seen seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  Seen seen_;
};

// The event must match in kind, modification and the full list of paths; other notifications
// around it are ignored, since one change may cause several.
bool has_event(const Recorder::Seen& seen, const FileEvent& expected) {
  return std::any_of(seen.begin(), seen.end(), [&](const FileNotification& notification) {
    const auto* event = std::get_if<FileEvent>(&notification);
    return event && *event == expected;
  });
}

// True if a rename was reported with only its old or only its new name.
bool has_single_name_rename(const Recorder::Seen& seen) {
  return std::any_of(seen.begin(), seen.end(), [](const FileNotification& notification) {
    const auto* event = std::get_if<FileEvent>(&notification);
    return event && (event->modification == FileModification::RenameFrom ||
                     event->modification == FileModification::RenameTo);
  });
}

size_t error_count(const Recorder::Seen& seen) {
  return static_cast<size_t>(std::count_if(seen.begin(), seen.end(), [](const FileNotification& notification) {
    return std::holds_alternative<FileNotificationError>(notification);
  }));
}

// A private folder holding the watched tree "tree" (with the folders "a"
// and "b") and a folder "outside" that is not watched.
class Fixture {
 public:
  Fixture() {
    fs::create_directories(tree() / "a");
    fs::create_directories(tree() / "b");
    fs::create_directories(outside());
  }

  fs::path tree() const { return temp_ / "tree"; }
  fs::path outside() const { return temp_ / "outside"; }

  std::unique_ptr<FileWatcher> watch(Recorder& recorder) {
    // The steps use EXPECT and an explicit return because a fatal assertion cannot be used in a
    // function that returns a value. Callers assert that the pointer is set.
    auto watcher = FileWatcher::create(recorder.handler());
    EXPECT_TRUE(watcher) << watcher.error();
    if (!watcher) return nullptr;
    auto watched = (*watcher)->watch_recursive(tree());
    EXPECT_TRUE(watched) << watched.error();
    return std::move(*watcher);
  }

 private:
  testing::TempDir temp_;
};

// One row of the table of changes: prepare, which may be null, sets the scene unseen, act makes
// the change, and the rest is the event it must cause.
struct KindCase {
  const char* name;
  std::function<void(const Fixture&)> prepare;  // before the watch starts
  std::function<void(const Fixture&)> act;
  FileEventKind kind;
  FileModification modification;
  // For a rename with both names the old path comes first, then the new one; the comparison
  // depends on this order.
  std::vector<std::string> paths;  // below the tree
};

TEST(FileNotifications, EachChangeIsReportedWithItsKindAndNames) {
  // A move within the tree must come as one event with both names. A move across its edge has only
  // one side in view: leaving gives RenameFrom with the old name, entering gives RenameTo with the
  // new one.
  const std::vector<KindCase> cases = {
      {"file created", nullptr, [](const Fixture& f) { write_file(f.tree() / "a/new.md", "x"); },
       FileEventKind::Created, FileModification::None, {"a/new.md"}},
      {"folder created", nullptr, [](const Fixture& f) { fs::create_directory(f.tree() / "a/sub"); },
       FileEventKind::Created, FileModification::None, {"a/sub"}},
      {"file written", [](const Fixture& f) { write_file(f.tree() / "a/x.md", "x"); },
       [](const Fixture& f) { write_file(f.tree() / "a/x.md", "more"); }, FileEventKind::Modified,
       FileModification::Data, {"a/x.md"}},
      {"permissions changed", [](const Fixture& f) { write_file(f.tree() / "a/x.md", "x"); },
       [](const Fixture& f) { fs::permissions(f.tree() / "a/x.md", fs::perms::owner_read); },
       FileEventKind::Modified, FileModification::Metadata, {"a/x.md"}},
      {"file removed", [](const Fixture& f) { write_file(f.tree() / "a/x.md", "x"); },
       [](const Fixture& f) { fs::remove(f.tree() / "a/x.md"); }, FileEventKind::Removed, FileModification::None,
       {"a/x.md"}},
      {"moved between folders", [](const Fixture& f) { write_file(f.tree() / "a/x", "x"); },
       [](const Fixture& f) { fs::rename(f.tree() / "a/x", f.tree() / "b/x"); }, FileEventKind::Modified,
       FileModification::RenameBoth, {"a/x", "b/x"}},
      {"renamed in place", [](const Fixture& f) { write_file(f.tree() / "a/x", "x"); },
       [](const Fixture& f) { fs::rename(f.tree() / "a/x", f.tree() / "a/y"); }, FileEventKind::Modified,
       FileModification::RenameBoth, {"a/x", "a/y"}},
      {"moved out of the tree", [](const Fixture& f) { write_file(f.tree() / "a/x", "x"); },
       [](const Fixture& f) { fs::rename(f.tree() / "a/x", f.outside() / "x"); }, FileEventKind::Modified,
       FileModification::RenameFrom, {"a/x"}},
      {"moved into the tree", [](const Fixture& f) { write_file(f.outside() / "x", "x"); },
       [](const Fixture& f) { fs::rename(f.outside() / "x", f.tree() / "a/x"); }, FileEventKind::Modified,
       FileModification::RenameTo, {"a/x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fixture;
    // Runs before the watch starts, so making the file is not itself among the reported events.
    if (c.prepare) c.prepare(fixture);
    Recorder recorder;
    auto watcher = fixture.watch(recorder);
    ASSERT_TRUE(watcher);
    c.act(fixture);
    FileEvent expected{c.kind, c.modification, {}};
    for (const auto& path : c.paths) expected.paths.push_back(fixture.tree() / path);
    ASSERT_TRUE(recorder.wait_for([&](const Recorder::Seen& seen) { return has_event(seen, expected); }));
    auto seen = recorder.seen();
    if (c.modification == FileModification::RenameBoth) {
      // This looks at what had arrived by the time the joined event was seen; for other changes
      // single names are allowed, as moves across the edge consist of them.
      EXPECT_FALSE(has_single_name_rename(seen)) << "the rename was also reported in halves";
    }
    EXPECT_EQ(error_count(seen), 0u);
  }
}

struct NewFolderCase {
  const char* name;
  std::function<void(const Fixture&)> prepare;  // before the watch starts
  std::function<void(const Fixture&)> act;
  // In the nested cases this is the deepest folder, so the watch must have reached every level and
  // not just the folder that appeared.
  std::string folder;  // below the tree, where the file is then made
};

TEST(FileNotifications, FoldersThatAppearAfterTheStartAreWatched) {
  // The last row moves a folder that was already watched: files made in it afterwards must be
  // reported below b/new, not under its former path a/old.
  const std::vector<NewFolderCase> cases = {
      {"made", nullptr, [](const Fixture& f) { fs::create_directory(f.tree() / "a/new"); }, "a/new"},
      {"made with parents", nullptr,
       [](const Fixture& f) { fs::create_directories(f.tree() / "a/new/deeper/deepest"); }, "a/new/deeper/deepest"},
      {"moved in", [](const Fixture& f) { fs::create_directories(f.outside() / "new/sub"); },
       [](const Fixture& f) { fs::rename(f.outside() / "new", f.tree() / "a/new"); }, "a/new/sub"},
      {"renamed inside the tree", [](const Fixture& f) { fs::create_directories(f.tree() / "a/old/sub"); },
       [](const Fixture& f) { fs::rename(f.tree() / "a/old", f.tree() / "b/new"); }, "b/new/sub"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fixture;
    if (c.prepare) c.prepare(fixture);
    Recorder recorder;
    auto watcher = fixture.watch(recorder);
    ASSERT_TRUE(watcher);
    c.act(fixture);
    // Made at once, before the watcher can have seen the folder.
    const fs::path file = fixture.tree() / c.folder / "f.md";
    // If the file exists before its folder is watched, no kernel event announces it, so the
    // watcher has to find it by itself and still report it as created.
    write_file(file, "x");
    ASSERT_TRUE(recorder.wait_for([&](const Recorder::Seen& seen) {
      return has_event(seen, {FileEventKind::Created, FileModification::None, {file}});
    }));
    // A write after the folder's watch surely exists is reported too.
    const fs::path later = fixture.tree() / c.folder / "later.md";
    write_file(later, "x");
    ASSERT_TRUE(recorder.wait_for([&](const Recorder::Seen& seen) {
      return has_event(seen, {FileEventKind::Created, FileModification::None, {later}});
    }));
    EXPECT_EQ(error_count(recorder.seen()), 0u);
  }
}

TEST(FileNotifications, AnOverflowIsReportedAsAnErrorAndWatchingGoesOn) {
  Fixture fixture;
  Recorder recorder;
  auto watcher = fixture.watch(recorder);
  ASSERT_TRUE(watcher);
  watcher->inject_overflow();
  // The file is made only after the error has been recorded, so its event proves that watching
  // goes on past the overflow.
  ASSERT_TRUE(recorder.wait_for([](const Recorder::Seen& seen) { return error_count(seen) == 1; }));
  const fs::path file = fixture.tree() / "a/after.md";
  write_file(file, "x");
  ASSERT_TRUE(recorder.wait_for([&](const Recorder::Seen& seen) {
    return has_event(seen, {FileEventKind::Created, FileModification::None, {file}});
  }));
}

TEST(FileNotifications, LosingAWatchedFolderIsAnError) {
  Fixture fixture;
  Recorder recorder;
  auto watcher = fixture.watch(recorder);
  ASSERT_TRUE(watcher);
  // A folder below the watched one may go without an error; the watched one
  // may not.
  fs::remove_all(fixture.tree() / "a");
  ASSERT_TRUE(recorder.wait_for([&](const Recorder::Seen& seen) {
    return has_event(seen, {FileEventKind::Removed, FileModification::None, {fixture.tree() / "a"}});
  }));
  // The removal has already been recorded here, so an error reported ahead of it would be in the
  // list.
  EXPECT_EQ(error_count(recorder.seen()), 0u);
  fs::remove_all(fixture.tree());
  // Losing the watched folder may produce more than one error, so at least one is asked for and
  // not an exact count.
  ASSERT_TRUE(recorder.wait_for([](const Recorder::Seen& seen) { return error_count(seen) >= 1; }));
}

TEST(FileNotifications, AFolderThatCannotBeWatchedFailsTheCall) {
  Fixture fixture;
  Recorder recorder;
  // Made directly and not through the fixture, whose helper would watch the existing tree and
  // expect success.
  auto watcher = FileWatcher::create(recorder.handler());
  ASSERT_TRUE(watcher) << watcher.error();
  const fs::path missing = fixture.outside() / "missing";
  auto watched = (*watcher)->watch_recursive(missing);
  ASSERT_FALSE(watched);
  EXPECT_EQ(watched.error(), missing.string() + ": No such file or directory (os error 2)");
}

TEST(FileNotifications, DestroyingTheWatcherWhileEventsFlowEndsPromptlyAndDropsTheHandler) {
  Fixture fixture;
  auto handler_alive = std::make_shared<int>(0);
  // The handler owns the only strong reference once it is moved in below, so this weak one expires
  // exactly when the last copy of the handler is gone.
  std::weak_ptr<int> handler_probe = handler_alive;
  std::atomic<int> delivered{0};
  auto watcher = FileWatcher::create(
      [owned = std::move(handler_alive), &delivered](FileNotification) { delivered.fetch_add(1); });
  ASSERT_TRUE(watcher) << watcher.error();
  ASSERT_TRUE((*watcher)->watch_recursive(fixture.tree()));

  std::atomic<bool> writing{true};
  std::thread writer([&] {
    for (int i = 0; writing.load(); ++i) {
      // Only 64 names are used in turn, so round 64 is back at "0". Each round creates and removes
      // a file, which keeps events coming without filling the folder.
      const fs::path file = fixture.tree() / "a" / std::to_string(i % 64);
      write_file(file, "x");
      fs::remove(file);
    }
  });
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (delivered.load() < 100 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // A hundred deliveries show that the watcher's thread is busy before it is destroyed. A fatal
  // assertion would return while the writer is still joinable, and destroying such a thread ends
  // the process.
  EXPECT_GE(delivered.load(), 100);

  // The watcher is destroyed on another thread so that this one can time it; destroyed here, a
  // hang would block the test with no message.
  auto destroyed = std::async(std::launch::async, [w = std::move(*watcher)]() mutable { w.reset(); });
  const bool ended = destroyed.wait_for(kPatience) == std::future_status::ready;
  // The writer stops only after the outcome is known, so events keep flowing throughout the
  // destruction. It is joined on both outcomes.
  writing.store(false);
  writer.join();
  if (!ended) {
    ADD_FAILURE() << "destroying the watcher hangs";
    // The future from std::async waits for its task when it is destroyed, so simply returning
    // would hang as well; ending the process is the way out.
    std::abort();
  }
  // Destroying the watcher must also release the handler and what it owns, not merely stop calling
  // it.
  EXPECT_TRUE(handler_probe.expired());
}

}  // namespace
}  // namespace tarvo::platform
