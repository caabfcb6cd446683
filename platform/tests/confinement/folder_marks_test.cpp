// Folder marks on the real kernel: every change a command can make in a
// marked folder is told by the folder's key and the entry's name in
// inotify's terms; a mark stays with the folder, whatever name it or a link
// comes to have; only an instance as made here is adopted; the sentinel
// proves the very instance, also in a process it was handed to; a full
// queue is told. The reader of the kernel's bytes stops at anything
// malformed.

#include "platform/confinement/folder_marks.hpp"
#include "platform/descriptor_passing.hpp"
#include "platform/owned_fd.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarvo::platform {
namespace marks_tests {

namespace fs = std::filesystem;
using namespace std::string_literals;

// What a read told, each folder's key and entry name with the bits of
// every event about them together: the kernel folds events of one entry
// into one as it likes.
using Told = std::map<std::pair<std::string, std::string>, std::uint32_t>;

Told read_all(FolderMarks& marks) {
  Told told;
  EXPECT_TRUE(marks.read_queued([&](std::string_view key, std::uint32_t mask, std::string_view name) {
    told[{std::string(key), std::string(name)}] |= mask;
  }));
  return told;
}

OwnedFd open_at(const fs::path& path, int flags = O_RDONLY | O_DIRECTORY) {
  return OwnedFd(::open(path.c_str(), flags | O_CLOEXEC));
}

std::string key_at(const fs::path& path) {
  const OwnedFd folder = open_at(path, O_PATH);
  const auto key = FolderMarks::key_of(folder.fd());
  EXPECT_TRUE(key.has_value()) << path << ": " << std::strerror(errno);
  return key.value_or("");
}

std::string marked(FolderMarks& marks, const fs::path& path, int flags = O_RDONLY | O_DIRECTORY) {
  const OwnedFd folder = open_at(path, flags);
  const auto key = marks.mark(folder.fd());
  EXPECT_TRUE(key.has_value()) << path << ": " << std::strerror(errno);
  return key.value_or("");
}

void made(const fs::path& path) { ::close(::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644)); }

void written(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "x", 1), 1);
  ::close(fd);
}

std::size_t queue_limit() {
  std::size_t limit = 0;
  std::ifstream("/proc/sys/fs/fanotify/max_queued_events") >> limit;
  return limit;
}

// A change made in the marked folder `folder` (beside it, `outside`, is
// not marked), and what it is told as: each entry by the folder whose key
// names it ("." for `folder` itself) and its name.
struct Expected {
  std::string folder;
  std::uint32_t mask;
  std::string name;
};
struct Case {
  std::string what;
  std::function<void(const fs::path& folder, const fs::path& outside)> before;
  // Sub-folders marked with the folder.
  std::vector<std::string> also_marked;
  std::function<void(const fs::path& folder, const fs::path& outside)> change;
  std::vector<Expected> told;
};

void nothing(const fs::path&, const fs::path&) {}

TEST(FolderMarks, TellsEveryChangeInAMarkedFolderAsItsKeyAndTheEntrysName) {
  const std::vector<Case> cases = {
      {"a file made", nothing, {}, [](auto& folder, auto&) { made(folder / "f"); },
       {{".", IN_CREATE | IN_CLOSE_WRITE, "f"}}},
      {"a folder made", nothing, {}, [](auto& folder, auto&) { fs::create_directory(folder / "d"); },
       {{".", IN_CREATE | IN_ISDIR, "d"}}},
      {"a file renamed in", [](auto&, auto& outside) { made(outside / "f"); }, {},
       [](auto& folder, auto& outside) { fs::rename(outside / "f", folder / "f"); }, {{".", IN_MOVED_TO, "f"}}},
      {"a folder renamed in", [](auto&, auto& outside) { fs::create_directory(outside / "d"); }, {},
       [](auto& folder, auto& outside) { fs::rename(outside / "d", folder / "d"); },
       {{".", IN_MOVED_TO | IN_ISDIR, "d"}}},
      {"a file renamed out", [](auto& folder, auto&) { made(folder / "f"); }, {},
       [](auto& folder, auto& outside) { fs::rename(folder / "f", outside / "f"); }, {{".", IN_MOVED_FROM, "f"}}},
      {"a file renamed in the folder", [](auto& folder, auto&) { made(folder / "a"); }, {},
       [](auto& folder, auto&) { fs::rename(folder / "a", folder / "b"); },
       {{".", IN_MOVED_FROM, "a"}, {".", IN_MOVED_TO, "b"}}},
      {"a hard link made to a file outside", [](auto&, auto& outside) { made(outside / "f"); }, {},
       [](auto& folder, auto& outside) { fs::create_hard_link(outside / "f", folder / "l"); },
       {{".", IN_CREATE, "l"}}},
      {"a symbolic link made", nothing, {},
       [](auto& folder, auto&) { fs::create_symlink("/nowhere", folder / "s"); }, {{".", IN_CREATE, "s"}}},
      {"a file written and closed", [](auto& folder, auto&) { made(folder / "f"); }, {},
       [](auto& folder, auto&) { written(folder / "f"); }, {{".", IN_MODIFY | IN_CLOSE_WRITE, "f"}}},
      {"a file cut short by its name", [](auto& folder, auto&) { made(folder / "f"); }, {},
       [](auto& folder, auto&) { ASSERT_EQ(::truncate((folder / "f").c_str(), 0), 0); },
       {{".", IN_MODIFY, "f"}}},
      {"a file's mode changed", [](auto& folder, auto&) { made(folder / "f"); }, {},
       [](auto& folder, auto&) { fs::permissions(folder / "f", fs::perms::owner_all); }, {{".", IN_ATTRIB, "f"}}},
      {"a file removed", [](auto& folder, auto&) { made(folder / "f"); }, {},
       [](auto& folder, auto&) { fs::remove(folder / "f"); }, {{".", IN_DELETE, "f"}}},
      // The kernel tells a folder's own change by the folder, never by the
      // one it is in: the caller knows an unmarked one by its key.
      {"a sub-folder's mode changed", [](auto& folder, auto&) { fs::create_directory(folder / "d"); }, {},
       [](auto& folder, auto&) { fs::permissions(folder / "d", fs::perms::owner_all); },
       {{"d", IN_ATTRIB | IN_ISDIR, ""}}},
      {"a marked sub-folder's mode changed", [](auto& folder, auto&) { fs::create_directory(folder / "d"); }, {"d"},
       [](auto& folder, auto&) { fs::permissions(folder / "d", fs::perms::owner_all); },
       {{"d", IN_ATTRIB | IN_ISDIR, ""}}},
      {"the marked folder's own mode changed", nothing, {},
       [](auto& folder, auto&) { fs::permissions(folder, fs::perms::owner_all); },
       {{".", IN_ATTRIB | IN_ISDIR, ""}}},
      {"a marked sub-folder removed", [](auto& folder, auto&) { fs::create_directory(folder / "d"); }, {"d"},
       [](auto& folder, auto&) { fs::remove(folder / "d"); },
       {{".", IN_DELETE | IN_ISDIR, "d"}, {"d", IN_IGNORED, ""}}},
      {"the marked folder removed", nothing, {}, [](auto& folder, auto&) { fs::remove(folder); },
       {{".", IN_IGNORED, ""}}},
      {"a file made a level further down", [](auto& folder, auto&) { fs::create_directory(folder / "d"); }, {},
       [](auto& folder, auto&) { made(folder / "d" / "f"); }, {}},
  };
  testing::TempDir base;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& each = cases[i];
    SCOPED_TRACE(each.what);
    const fs::path folder = base / std::to_string(i) / "marked";
    const fs::path outside = base / std::to_string(i) / "outside";
    fs::create_directories(folder);
    fs::create_directories(outside);
    each.before(folder, outside);
    auto marks = FolderMarks::make();
    ASSERT_TRUE(marks) << std::strerror(errno);
    EXPECT_EQ(marked(*marks, folder), key_at(folder));
    for (const auto& sub : each.also_marked) (void)marked(*marks, folder / sub);
    Told expected;
    for (const auto& told : each.told) expected[{key_at(folder / told.folder), told.name}] |= told.mask;
    each.change(folder, outside);
    EXPECT_EQ(read_all(*marks), expected);
  }
}

// The folder is marked by the descriptor it was opened by: a link put at
// its name before the mark leads elsewhere unmarked, and the folder moved
// after it is still told by the same key.
TEST(FolderMarks, AMarkIsOnTheFolderOpenedNeverOnWhatItsNameLeadsTo) {
  for (const int flags : {O_RDONLY | O_DIRECTORY, O_PATH | O_DIRECTORY}) {
    SCOPED_TRACE(flags & O_PATH ? "opened O_PATH" : "opened O_RDONLY");
    testing::TempDir base;
    fs::create_directories(base / "folder");
    fs::create_directories(base / "elsewhere");
    fs::create_directories(base / "later");
    const OwnedFd folder = open_at(base / "folder", flags);
    fs::rename(base / "folder", base / "moved");
    fs::create_directory_symlink("elsewhere", base / "folder");
    auto marks = FolderMarks::make();
    ASSERT_TRUE(marks);
    const auto key = marks->mark(folder.fd());
    ASSERT_TRUE(key) << std::strerror(errno);
    fs::rename(base / "moved", base / "later" / "again");
    made(base / "folder" / "through-the-link");
    made(base / "later" / "again" / "f");
    EXPECT_EQ(key_at(base / "later" / "again"), *key);
    EXPECT_EQ(read_all(*marks), (Told{{{*key, "f"}, IN_CREATE | IN_CLOSE_WRITE}}));
  }
}

TEST(FolderMarks, KeysNameFoldersWhateverDescriptorTheyAreOpenBy) {
  testing::TempDir base;
  fs::create_directories(base / "a");
  fs::create_directories(base / "b");
  fs::create_directory_symlink("a", base / "to-a");
  // A folder this account may not read still has its key; it is made
  // readable again at once, for the test's folder to be removed.
  fs::create_directories(base / "closed");
  fs::permissions(base / "closed", fs::perms::none);
  const std::string closed = key_at(base / "closed");
  fs::permissions(base / "closed", fs::perms::owner_all);
  const std::string a = key_at(base / "a");
  const OwnedFd readable = open_at(base / "a");
  const OwnedFd through_link = open_at(base / "to-a", O_PATH);
  EXPECT_EQ(FolderMarks::key_of(readable.fd()), a);
  EXPECT_EQ(FolderMarks::key_of(through_link.fd()), a);
  EXPECT_NE(key_at(base / "b"), a);
  EXPECT_NE(closed, "");
  EXPECT_NE(closed, a);
  EXPECT_EQ(key_at(base / "closed"), closed);
}

TEST(FolderMarks, WhatIsNoFolderIsNotMarked) {
  testing::TempDir base;
  made(base / "file");
  auto marks = FolderMarks::make();
  ASSERT_TRUE(marks);
  const OwnedFd file = open_at(base / "file", O_RDONLY);
  errno = 0;
  EXPECT_FALSE(marks->mark(file.fd()));
  EXPECT_EQ(errno, ENOTDIR);
  const OwnedFd by_path = open_at(base / "file", O_PATH);
  errno = 0;
  EXPECT_FALSE(marks->mark(by_path.fd()));
  EXPECT_EQ(errno, ENOTDIR);
  errno = 0;
  EXPECT_FALSE(marks->mark(-1));
  EXPECT_EQ(errno, EBADF);
}

TEST(FolderMarks, AdoptsOnlyAnInstanceAsMadeHere) {
  testing::TempDir base;
  made(base / "file");
  int pipe_ends[2] = {-1, -1};
  ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK), 0);
  const OwnedFd pipe_write(pipe_ends[1]);
  struct Refused {
    std::string what;
    int fd;
  };
  const std::vector<Refused> refused = {
      {"an inotify instance", ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)},
      {"a pipe", pipe_ends[0]},
      {"a file", ::open((base / "file").c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)},
      {"an instance that names no entries", ::fanotify_init(FAN_CLASS_NOTIF | FAN_REPORT_FID | FAN_NONBLOCK, O_RDONLY)},
      {"an instance that waits", ::fanotify_init(FAN_CLASS_NOTIF | FAN_REPORT_DFID_NAME, O_RDONLY)},
      {"no descriptor", -1},
  };
  for (const auto& each : refused) {
    SCOPED_TRACE(each.what);
    if (each.what != "no descriptor") {
      ASSERT_GE(each.fd, 0) << std::strerror(errno);
    }
    EXPECT_FALSE(FolderMarks::adopt(OwnedFd(each.fd)));
  }
  auto marks = FolderMarks::make();
  ASSERT_TRUE(marks);
  const std::string key = marked(*marks, base.path());
  auto adopted = FolderMarks::adopt(OwnedFd(::fcntl(marks->fd(), F_DUPFD_CLOEXEC, 0)));
  ASSERT_TRUE(adopted);
  made(base / "f");
  EXPECT_EQ(read_all(*adopted), (Told{{{key, "f"}, IN_CREATE | IN_CLOSE_WRITE}}));
}

OwnedFd memory_file() { return OwnedFd(::memfd_create("sentinel", MFD_CLOEXEC)); }

TEST(FolderMarks, TheSentinelIsHeldOnlyByItsOwnInstance) {
  auto marks = FolderMarks::make();
  auto other = FolderMarks::make();
  ASSERT_TRUE(marks && other);
  const OwnedFd sentinel = memory_file();
  const OwnedFd unmarked = memory_file();
  EXPECT_FALSE(marks->holds_sentinel(sentinel.fd()));
  ASSERT_TRUE(marks->mark_sentinel(sentinel.fd())) << std::strerror(errno);
  // Asked again and again: the question changes nothing.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(marks->holds_sentinel(sentinel.fd()));
  EXPECT_FALSE(other->holds_sentinel(sentinel.fd()));
  EXPECT_FALSE(marks->holds_sentinel(unmarked.fd()));
  // What is written into it is told as no change.
  ASSERT_EQ(::write(sentinel.fd(), "record", 6), 6);
  EXPECT_EQ(read_all(*marks), Told{});
  // A descriptor of it that is only a path names the same file.
  const OwnedFd by_path = open_at("/proc/self/fd/" + std::to_string(sentinel.fd()), O_PATH);
  EXPECT_TRUE(marks->holds_sentinel(by_path.fd()));
}

// The instance and its sentinel handed to another process, which goes on
// with them alone: the sentinel is held there, and what the first process
// marked is told there.
TEST(FolderMarks, TheSentinelAndTheMarksGoOnInAProcessTheInstanceWasHandedTo) {
  testing::TempDir base;
  auto marks = FolderMarks::make();
  ASSERT_TRUE(marks);
  const std::string key = marked(*marks, base.path());
  const OwnedFd sentinel = memory_file();
  ASSERT_TRUE(marks->mark_sentinel(sentinel.fd()));
  int ends[2] = {-1, -1};
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  OwnedFd ours(ends[0]);
  OwnedFd theirs(ends[1]);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only what comes through the socket is kept.
    ours.reset();
    marks.reset();
    ::close(sentinel.fd());
    char byte = 0;
    auto got = receive_with_descriptors(theirs.fd(), &byte, 1, true);
    if (!got || got->descriptors.size() != 2) ::_exit(10);
    auto adopted = FolderMarks::adopt(std::move(got->descriptors[0]));
    if (!adopted) ::_exit(11);
    // The other process's copies are closed, and the change made, once it
    // says so.
    if (!receive_with_descriptors(theirs.fd(), &byte, 1, true)) ::_exit(12);
    if (!adopted->holds_sentinel(got->descriptors[1].fd())) ::_exit(13);
    Told told;
    if (!adopted->read_queued([&](std::string_view at, std::uint32_t mask, std::string_view name) {
          told[{std::string(at), std::string(name)}] |= mask;
        })) {
      ::_exit(14);
    }
    ::_exit(told == Told{{{key, "f"}, IN_CREATE | IN_CLOSE_WRITE}} ? 0 : 15);
  }
  theirs.reset();
  const int handed[] = {marks->fd(), sentinel.fd()};
  ASSERT_TRUE(send_with_descriptors(ours.fd(), "m", 1, handed));
  marks.reset();
  made(base / "f");
  ASSERT_TRUE(send_with_descriptors(ours.fd(), "c", 1, {}));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(FolderMarks, AFullQueueIsToldAsAnOverflow) {
  const std::size_t limit = queue_limit();
  ASSERT_GT(limit, 0u);
  testing::TempDir base;
  auto marks = FolderMarks::make();
  ASSERT_TRUE(marks);
  const std::string key = marked(*marks, base.path());
  const OwnedFd folder = open_at(base.path());
  for (std::size_t i = 0; i < limit + 16; ++i) {
    ASSERT_EQ(::symlinkat("x", folder.fd(), std::to_string(i).c_str()), 0);
  }
  std::size_t made_told = 0, overflows = 0;
  bool overflow_last = false;
  ASSERT_TRUE(marks->read_queued([&](std::string_view at, std::uint32_t mask, std::string_view name) {
    overflow_last = mask == IN_Q_OVERFLOW && at.empty() && name.empty();
    if (overflow_last) ++overflows;
    if (at == key && mask == IN_CREATE) ++made_told;
  }));
  EXPECT_EQ(overflows, 1u);
  EXPECT_TRUE(overflow_last);
  EXPECT_EQ(made_told, limit);
}

// Events as the kernel lays them out, made by hand for the reader.
std::string event_bytes(std::uint64_t mask, const std::string& records, std::int32_t fd = FAN_NOFD,
                        std::uint8_t version = FANOTIFY_METADATA_VERSION) {
  fanotify_event_metadata event{};
  event.event_len = static_cast<std::uint32_t>(sizeof event + records.size());
  event.vers = version;
  event.metadata_len = sizeof event;
  event.mask = mask;
  event.fd = fd;
  std::string bytes(reinterpret_cast<const char*>(&event), sizeof event);
  return bytes + records;
}

// A record naming a folder (file system id "FSIDFSID", handle type 1) and,
// for FAN_EVENT_INFO_TYPE_DFID_NAME, what follows the handle as the name
// (its end included).
std::string folder_record(std::uint8_t type, const std::string& handle, const std::string& name) {
  const std::uint32_t handle_bytes = static_cast<std::uint32_t>(handle.size());
  const std::int32_t handle_type = 1;
  std::string body = "FSIDFSID";
  body.append(reinterpret_cast<const char*>(&handle_bytes), 4);
  body.append(reinterpret_cast<const char*>(&handle_type), 4);
  body += handle + name;
  while ((body.size() + 4) % 4 != 0) body += '\0';
  const std::uint16_t length = static_cast<std::uint16_t>(body.size() + 4);
  std::string record{static_cast<char>(type), '\0'};
  record.append(reinterpret_cast<const char*>(&length), 2);
  return record + body;
}

std::string key_for(const std::string& handle) { return std::string("FSIDFSID\x01\0\0\0", 12) + handle; }

// A record header with its length set by hand, and what follows it.
std::string raw_record(std::uint8_t type, std::uint16_t length, const std::string& rest) {
  std::string record{static_cast<char>(type), '\0'};
  record.append(reinterpret_cast<const char*>(&length), 2);
  return record + rest;
}

std::string with_length(std::string bytes, std::uint32_t event_len, std::uint16_t metadata_len) {
  std::memcpy(bytes.data(), &event_len, 4);
  std::memcpy(bytes.data() + 6, &metadata_len, 2);
  return bytes;
}

TEST(FolderMarks, TheReaderTellsWellFormedEventsAndStopsAtAMalformedOne) {
  using Change = std::tuple<std::string, std::uint32_t, std::string>;
  const std::string made_f = event_bytes(FAN_CREATE, folder_record(FAN_EVENT_INFO_TYPE_DFID_NAME, "HANDLE01", "f\0"s));
  const Change told_f{key_for("HANDLE01"), IN_CREATE, "f"};
  struct ReaderCase {
    std::string what;
    std::string bytes;
    bool well_formed;
    std::vector<Change> told;
  };
  const std::vector<ReaderCase> cases = {
      {"nothing", "", true, {}},
      {"an entry made", made_f, true, {told_f}},
      {"two events", made_f + event_bytes(FAN_MOVED_FROM | FAN_ONDIR,
                                          folder_record(FAN_EVENT_INFO_TYPE_DFID_NAME, "HANDLE02", "dir\0"s)),
       true, {told_f, {key_for("HANDLE02"), IN_MOVED_FROM | IN_ISDIR, "dir"}}},
      {"events folded into one",
       event_bytes(FAN_CREATE | FAN_MODIFY | FAN_CLOSE_WRITE | FAN_ATTRIB | FAN_OPEN,
                   folder_record(FAN_EVENT_INFO_TYPE_DFID_NAME, "HANDLE01", "f\0"s)),
       true, {{key_for("HANDLE01"), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB, "f"}}},
      {"a folder's own change", event_bytes(FAN_ATTRIB | FAN_ONDIR, folder_record(2, "HANDLE01", ".\0"s)), true,
       {{key_for("HANDLE01"), IN_ATTRIB | IN_ISDIR, ""}}},
      {"a folder's own change without a name",
       event_bytes(FAN_ATTRIB | FAN_ONDIR, folder_record(FAN_EVENT_INFO_TYPE_DFID, "HANDLE01", "")), true,
       {{key_for("HANDLE01"), IN_ATTRIB | IN_ISDIR, ""}}},
      {"a folder removed, its mode changed just before",
       event_bytes(FAN_DELETE_SELF | FAN_ATTRIB | FAN_ONDIR, folder_record(2, "HANDLE01", ".\0"s)), true,
       {{key_for("HANDLE01"), IN_ATTRIB | IN_ISDIR, ""}, {key_for("HANDLE01"), IN_IGNORED, ""}}},
      {"an overflow", event_bytes(FAN_Q_OVERFLOW, ""), true, {{"", IN_Q_OVERFLOW, ""}}},
      {"a record of an unknown kind before the folder's",
       event_bytes(FAN_CREATE, raw_record(99, 8, "xxxx") + folder_record(2, "HANDLE01", "f\0"s)), true, {told_f}},
      {"an object's record alone", event_bytes(FAN_ATTRIB, folder_record(FAN_EVENT_INFO_TYPE_FID, "HANDLE01", "")),
       true, {}},
      {"a handle the kernel could not make", event_bytes(FAN_CREATE, folder_record(2, "", "f\0"s)), true, {}},
      {"an event of nothing read here", event_bytes(FAN_OPEN, folder_record(2, "HANDLE01", "f\0"s)), true, {}},
      {"cut short in the event's head", made_f.substr(0, 10), false, {}},
      {"an event longer than what was read", made_f.substr(0, made_f.size() - 4), false, {}},
      {"an event shorter than its head", with_length(made_f, 16, 24), false, {}},
      {"a head shorter than the kernel's", with_length(made_f, static_cast<std::uint32_t>(made_f.size()), 8), false,
       {}},
      {"another version", event_bytes(FAN_CREATE, folder_record(2, "HANDLE01", "f\0"s), FAN_NOFD, 2), false, {}},
      {"a descriptor", event_bytes(FAN_CREATE, folder_record(2, "HANDLE01", "f\0"s), 7), false, {}},
      {"a record of no length", event_bytes(FAN_CREATE, raw_record(99, 0, "xxxx")), false, {}},
      {"a record past the event", event_bytes(FAN_CREATE, raw_record(2, 64, "xxxx")), false, {}},
      {"a record's head cut short", event_bytes(FAN_CREATE, "\x02\0"s), false, {}},
      {"a folder's record too short for a handle", event_bytes(FAN_CREATE, raw_record(2, 12, "FSIDFSID")), false, {}},
      {"a handle past its record",
       event_bytes(FAN_CREATE, raw_record(2, 24, "FSIDFSID"s + "\x40\0\0\0\x01\0\0\0"s + "HAND")), false, {}},
      // Four bytes fill the record to its end: no padding gives the name an end.
      {"a name without its end", event_bytes(FAN_CREATE, folder_record(2, "HANDLE01", "abcd")), false, {}},
      {"an empty name", event_bytes(FAN_CREATE, folder_record(2, "HANDLE01", "\0"s)), false, {}},
      {"a name with a separator", event_bytes(FAN_CREATE, folder_record(2, "HANDLE01", "a/b\0"s)), false, {}},
      {"a name leading up", event_bytes(FAN_CREATE, folder_record(2, "HANDLE01", "..\0"s)), false, {}},
      {"a malformed event after a good one", made_f + made_f.substr(0, 30), false, {told_f}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    // Exactly as long as the bytes, so that a read past them is caught.
    std::vector<std::byte> bytes(each.bytes.size());
    std::transform(each.bytes.begin(), each.bytes.end(), bytes.begin(), [](char c) { return std::byte(c); });
    std::vector<Change> told;
    const bool well_formed =
        tell_folder_changes(bytes, [&](std::string_view key, std::uint32_t mask, std::string_view name) {
          told.emplace_back(std::string(key), mask, std::string(name));
        });
    EXPECT_EQ(well_formed, each.well_formed);
    EXPECT_EQ(told, each.told);
  }
}

}  // namespace marks_tests
}  // namespace tarvo::platform
