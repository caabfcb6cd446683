// What the repository guard keeps between commands on the same roots: its
// watch goes on, and the next command's look before it is made from the
// folders that held a name git reads and the changes the watch queued since,
// never a walk of every folder. What the watch cannot vouch for is walked.

#include "platform/confinement/guard_folders.hpp"
#include "platform/confinement/repository_guard.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo::platform {

namespace fs = std::filesystem;
using namespace guard_folders;

namespace {

constexpr std::string_view kKeptMagic = "tarvo-kept-look-2";
constexpr std::string_view kTableMagic = "tarvo-kept-watches-1";
constexpr std::uint64_t kMostReserved = 1 << 16;
// A record larger than this is not kept: the next command walks.
constexpr std::size_t kKeptRecordBytes = std::size_t{128} << 20;

class RecordWriter {
 public:
  void number(std::uint64_t value) { bytes_.append(reinterpret_cast<const char*>(&value), sizeof value); }
  void text(std::string_view value) {
    number(value.size());
    bytes_.append(value);
  }
  void reserve(std::size_t size) { bytes_.reserve(size); }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// Every read is checked against what is left: a record cut short or
// damaged reads as no record.
class RecordReader {
 public:
  explicit RecordReader(std::string_view bytes) : bytes_(bytes) {}
  bool number(std::uint64_t& value) {
    if (bytes_.size() - at_ < sizeof value) return false;
    std::memcpy(&value, bytes_.data() + at_, sizeof value);
    at_ += sizeof value;
    return true;
  }
  bool text(std::string& value) {
    std::string_view seen;
    if (!view(seen)) return false;
    value.assign(seen);
    return true;
  }
  // The text in place, in the record.
  bool view(std::string_view& value) {
    std::uint64_t length = 0;
    if (!number(length) || bytes_.size() - at_ < length) return false;
    value = bytes_.substr(at_, length);
    at_ += length;
    return true;
  }
  bool count(std::uint64_t& value) {
    // Each counted item takes at least one number.
    return number(value) && value <= (bytes_.size() - at_) / sizeof(std::uint64_t);
  }
  bool done() const { return at_ == bytes_.size(); }

 private:
  std::string_view bytes_;
  std::size_t at_ = 0;
};

template <typename Texts>
void write_texts(RecordWriter& out, const Texts& texts) {
  out.number(texts.size());
  for (const auto& text : texts) out.text(std::string_view(text));
}

bool read_texts(RecordReader& in, std::vector<std::string>& texts) {
  std::uint64_t count = 0;
  if (!in.count(count)) return false;
  texts.resize(count);
  for (auto& text : texts) {
    if (!in.text(text)) return false;
  }
  return true;
}

std::vector<std::string> texts_of(const std::vector<fs::path>& paths) {
  std::vector<std::string> texts;
  for (const auto& path : paths) texts.push_back(normal_text(path));
  return texts;
}

// A memory file for the record, watched by the guard's own watch: the
// next guard finds the same watch of it only in the very instance the
// record was kept with.
constexpr std::uint32_t kSentinelEvents = IN_DELETE_SELF;

std::string self_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// `bytes` into `file`, sealed: nobody who holds it later can change what
// the next guard reads.
bool seal_into(int file, const std::string& bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t wrote = ::write(file, bytes.data() + at, bytes.size() - at);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    at += static_cast<std::size_t>(wrote);
  }
  return ::fcntl(file, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0;
}

// The sealed record, mapped as it is: nobody can change or shrink it while
// it is read, and a large root's record is read without a copy.
class SealedRecord {
 public:
  static std::optional<SealedRecord> open(int file) {
    constexpr int kSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;
    struct stat status {};
    const int seals = ::fcntl(file, F_GET_SEALS);
    if (seals < 0 || (seals & kSeals) != kSeals || ::fstat(file, &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size <= 0 || static_cast<std::size_t>(status.st_size) > kKeptRecordBytes) {
      return std::nullopt;
    }
    const auto size = static_cast<std::size_t>(status.st_size);
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, file, 0);
    if (mapped == MAP_FAILED) return std::nullopt;
    return SealedRecord(static_cast<const char*>(mapped), size);
  }
  SealedRecord(SealedRecord&& other) noexcept : bytes_(std::exchange(other.bytes_, {})) {}
  SealedRecord& operator=(SealedRecord&&) = delete;
  ~SealedRecord() {
    if (!bytes_.empty()) ::munmap(const_cast<char*>(bytes_.data()), bytes_.size());
  }
  std::string_view bytes() const { return bytes_; }

 private:
  SealedRecord(const char* data, std::size_t size) : bytes_(data, size) {}
  std::string_view bytes_;
};


}  // namespace

std::optional<KeptLook> RepositoryGuard::keep() {
  // Only a watch that saw every folder of every root from the last look on
  // can stand for a walk.
  if (!inotify_.is_open() || record_incomplete_ || events_lost_ || !roots_not_covered_.empty() ||
      !not_looked_over_.empty() || !pending_folders_.empty()) {
    return std::nullopt;
  }
  OwnedFd record(::memfd_create("tarvo-kept-look", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!record.is_open()) return std::nullopt;
  const int sentinel = ::inotify_add_watch(inotify_.fd(), self_path(record.fd()).c_str(), kSentinelEvents);
  if (sentinel < 0) return std::nullopt;
  // The marks prove themselves by a mark of their own on the record.
  if (marks_ && !marks_->mark_sentinel(record.fd())) {
    (void)::inotify_rm_watch(inotify_.fd(), sentinel);
    return std::nullopt;
  }
  // The watched and marked folders, in a sealed file of their own: the one
  // read back before the command where nothing of it changed since (a
  // command that made or removed no folder), else written again.
  OwnedFd table;
  if (table_.is_open() && watched_.changes() == table_changes_.first && mark_keys_.changes() == table_changes_.second &&
      marks_.has_value() == table_marked_) {
    table = std::move(table_);
  } else {
    table = OwnedFd(::memfd_create("tarvo-kept-watches", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    RecordWriter out;
    // Five numbers and a short name a watch.
    out.reserve(watched_.size() * 56 + mark_keys_.size() * 48 + 4096);
    out.text(kTableMagic);
    out.number(watched_.size());
    watched_.for_each([&](int watch, const WatchedFolder& folder) {
      out.number(static_cast<std::uint32_t>(watch));
      out.number(static_cast<std::uint32_t>(folder.parent));
      out.text(folder.name);
      out.number(folder.device);
      out.number(folder.inode);
    });
    // The marked folders' keys, by their numbers among the watches.
    out.number(marks_ ? 1 : 0);
    out.number(mark_keys_.size());
    mark_keys_.for_each([&](int mark, std::string_view key) {
      out.number(static_cast<std::uint32_t>(mark));
      out.text(key);
    });
    if (!table.is_open() || out.bytes().size() > kKeptRecordBytes || !seal_into(table.fd(), out.bytes())) {
      (void)::inotify_rm_watch(inotify_.fd(), sentinel);
      return std::nullopt;
    }
  }
  struct stat table_status {};
  if (::fstat(table.fd(), &table_status) != 0) {
    (void)::inotify_rm_watch(inotify_.fd(), sentinel);
    return std::nullopt;
  }
  RecordWriter out;
  out.reserve(4096);
  out.text(kKeptMagic);
  out.number(static_cast<std::uint32_t>(sentinel));
  write_texts(out, texts_of(roots_));
  write_texts(out, texts_of(exempt_));
  write_texts(out, protected_names_);
  out.number(mark_.account);
  out.text(mounts_in_roots());
  // Which table goes with this record.
  out.number(table_status.st_dev);
  out.number(table_status.st_ino);
  out.number(static_cast<std::uint64_t>(table_status.st_size));
  // The folders that held a name git reads: their test can change without
  // an event of their own.
  std::set<std::string> folders;
  for (const auto& [text, state] : record_) folders.insert(text);
  folders.insert(judged_.begin(), judged_.end());
  write_texts(out, folders);
  // What was taken and stays under its hidden name: the walk of the next
  // command, which does not know the name, looks into it.
  std::vector<std::string> hidden;
  for (const auto& entry : taken_) {
    if (entry.hidden.empty()) continue;
    OwnedFd parent = open_folder(entry.hidden.parent_path(), O_PATH);
    struct stat status {};
    if (parent.is_open() && ::fstatat(parent.fd(), entry.hidden.filename().c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
      hidden.push_back(entry.hidden.native());
    }
  }
  write_texts(out, hidden);
  if (out.bytes().size() > kKeptRecordBytes || !seal_into(record.fd(), out.bytes())) {
    (void)::inotify_rm_watch(inotify_.fd(), sentinel);
    return std::nullopt;
  }
  KeptLook kept{std::move(inotify_), std::move(record), marks_ ? marks_->release() : OwnedFd(), std::move(table)};
  marks_.reset();
  watched_.clear();
  root_watches_.clear();
  mark_keys_.clear();
  return kept;
}

bool RepositoryGuard::resume(KeptLook kept) {
  if (!kept.watch.is_open() || !kept.record.is_open() || !is_instance_of(kept.watch.fd(), "anon_inode:inotify")) return false;
  const auto sealed = SealedRecord::open(kept.record.fd());
  if (!sealed) return false;
  RecordReader in(sealed->bytes());
  std::string magic, mounts;
  std::vector<std::string> roots, exempt, names, folders, hidden;
  std::uint64_t sentinel = 0, account = 0, watches = 0, table_device = 0, table_inode = 0, table_size = 0;
  if (!in.text(magic) || magic != kKeptMagic || !in.number(sentinel) || !read_texts(in, roots) || !read_texts(in, exempt) ||
      !read_texts(in, names) || !in.number(account) || !in.text(mounts) || !in.number(table_device) ||
      !in.number(table_inode) || !in.number(table_size) || !read_texts(in, folders) || !read_texts(in, hidden) ||
      !in.done()) {
    return false;
  }
  // Kept for other roots, other folders of the command's own or another
  // account: what it knew is not what this command needs. A file system
  // mounted in a root since (or one gone) reached no watch.
  if (roots != texts_of(roots_) || exempt != texts_of(exempt_) || names != protected_names_ ||
      account != mark_.account || mounts != mounts_) {
    return false;
  }
  const auto forget = [&] {
    watched_.clear();
    root_watches_.clear();
    marks_.reset();
    mark_keys_.clear();
    next_mark_ = -2;
    return false;
  };
  // The table is the one the record was kept with, as it was then.
  struct stat table_status {};
  if (!kept.table.is_open() || ::fstat(kept.table.fd(), &table_status) != 0 ||
      static_cast<std::uint64_t>(table_status.st_dev) != table_device ||
      static_cast<std::uint64_t>(table_status.st_ino) != table_inode ||
      static_cast<std::uint64_t>(table_status.st_size) != table_size) {
    return false;
  }
  const auto sealed_table = SealedRecord::open(kept.table.fd());
  if (!sealed_table) return false;
  in = RecordReader(sealed_table->bytes());
  if (!in.text(magic) || magic != kTableMagic || !in.count(watches)) return false;
  // Room for what a guard watches at most, whatever the record says.
  watched_.reserve(std::min<std::uint64_t>(watches, kMostReserved));
  for (std::uint64_t i = 0; i < watches; ++i) {
    std::uint64_t watch = 0, parent = 0, device = 0, inode = 0;
    std::string name;
    if (!in.number(watch) || !in.number(parent) || !in.text(name) || !in.number(device) || !in.number(inode)) {
      return forget();
    }
    const int descriptor = static_cast<int>(static_cast<std::uint32_t>(watch));
    WatchedFolder folder{static_cast<int>(static_cast<std::uint32_t>(parent)), std::move(name),
                         static_cast<dev_t>(device), static_cast<ino_t>(inode)};
    if (folder.parent == -1 && !root_watches_.emplace(folder.name, descriptor).second) return forget();
    if (!watched_.add_unindexed(descriptor, std::move(folder))) return forget();
  }
  std::uint64_t marked = 0, marks = 0;
  if (!in.number(marked) || marked > 1 || !in.count(marks) || (marked == 0 && marks != 0)) return forget();
  mark_keys_.reserve(std::min<std::uint64_t>(marks, kMostReserved), std::min<std::uint64_t>(marks, kMostReserved) * 24);
  for (std::uint64_t i = 0; i < marks; ++i) {
    std::uint64_t number = 0;
    std::string_view key;
    if (!in.number(number) || !in.view(key)) return forget();
    const int mark = static_cast<int>(static_cast<std::uint32_t>(number));
    // A mark's number is one of the record's watches, below every number
    // inotify gives, and its own.
    if (mark >= -1 || !watched_.contains(mark) || mark_keys_.mark_of(key) != -1) return forget();
    const std::size_t before = mark_keys_.size();
    if (!mark_keys_.add(mark, key) || mark_keys_.size() != before + 1) return forget();
    next_mark_ = std::min(next_mark_, mark - 1);
  }
  if (!in.done()) return forget();
  // Every watch below -1 is a mark, and each has its key.
  std::size_t numbered_as_marks = 0;
  watched_.for_each([&](int watch, const WatchedFolder&) { numbered_as_marks += watch < -1 ? 1 : 0; });
  if (numbered_as_marks != mark_keys_.size()) return forget();
  if (marked == 1) {
    // The marks are the instance that marked the record when it was kept:
    // it has held them since.
    marks_ = kept.marks.is_open() ? FolderMarks::adopt(std::move(kept.marks)) : std::nullopt;
    if (!marks_ || !marks_->holds_sentinel(kept.record.fd())) return forget();
  }
  // The watch is the instance the record was kept with (it still watches
  // the record's own file under the same number), and each root is the
  // very folder it watched from the last look on: asking again for a watch
  // it holds gives back the same number.
  const int found = ::inotify_add_watch(kept.watch.fd(), self_path(kept.record.fd()).c_str(), kSentinelEvents);
  if (found >= 0) (void)::inotify_rm_watch(kept.watch.fd(), found);
  if (found < 0 || static_cast<std::uint64_t>(found) != sentinel) return forget();
  for (const auto& root : roots_) {
    OwnedFd open = open_folder(root, O_PATH);
    struct stat status {};
    if (!open.is_open() || ::fstat(open.fd(), &status) != 0) return forget();
    const int watch = root_watch(root, status);
    if (watch == -1 ||
        ::inotify_add_watch(kept.watch.fd(), self_path(open.fd()).c_str(), kWatchedEvents) != watch) {
      return forget();
    }
  }
  inotify_ = std::move(kept.watch);
  table_ = std::move(kept.table);
  table_changes_ = {watched_.changes(), mark_keys_.changes()};
  table_marked_ = marks_.has_value();
  ready_on(inotify_.fd());
  if (marks_) ready_on(marks_->fd());
  std::set<std::string> again(folders.begin(), folders.end());
  std::vector<fs::path> arrived(hidden.begin(), hidden.end());
  if (!take_up_changes(again, arrived)) {
    inotify_.reset();
    return forget();
  }
  const auto outermost = outermost_roots();
  const auto reached = [&](const std::string& text) {
    return std::any_of(outermost.begin(), outermost.end(),
                       [&](const fs::path& root) { return walk_reaches(normal_text(root), text); });
  };
  // The folders that came to be since (or were hidden from git's sight)
  // are walked as the record's walk would, and watched; one inside another
  // goes with it.
  std::sort(arrived.begin(), arrived.end());
  const fs::path* last = nullptr;
  for (const auto& folder : arrived) {
    if (last != nullptr && (folder == *last || folder.native().starts_with(last->native() + "/"))) continue;
    if (!reached(folder.parent_path().native())) continue;
    last = &folder;
    OwnedFd parent = open_folder(folder.parent_path(), O_PATH);
    struct stat status {};
    if (!parent.is_open() || ::fstat(parent.fd(), &status) != 0) continue;
    const int watch = watched_.watch_of(status.st_dev, status.st_ino);
    if (watch == -1) {
      // No watch of where it is: nothing vouches for what is around it.
      record_incomplete_ = true;
      continue;
    }
    if (!is_folder_at(parent.fd(), folder.filename().string())) continue;
    walk(folder, watch, Pass::kRecord, false);
  }
  // The folders that held a name git reads, and those where one changed,
  // are recorded again as they are now: the rest of the roots holds none.
  for (const auto& text : again) {
    if (!reached(text)) continue;
    OwnedFd open = open_folder(text, O_RDONLY);
    if (!open.is_open()) {
      // Gone or moved: what took its place was seen arriving.
      if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) record_incomplete_ = true;
      continue;
    }
    std::set<std::string> present;
    if (!for_each_entry(open.fd(), [&](std::string_view name, unsigned char) {
          if (is_known(name)) present.emplace(name);
        })) {
      record_incomplete_ = true;
      continue;
    }
    record_folder(open.fd(), text, present);
  }
  return true;
}

// What the watch queued since the last look: each folder where a name git
// reads changed goes to `again`, each folder that came to be (or changed
// its mode) to `arrived`. False where the watch cannot vouch for every
// change: its queue overflowed, a root's watch or a file system went.
bool RepositoryGuard::take_up_changes(std::set<std::string>& again, std::vector<fs::path>& arrived) {
  bool whole = true;
  const auto take_event = [&](int watch, std::uint32_t mask, const std::string& name) {
    const WatchedFolder* folder = watched_.find(watch);
    if (folder == nullptr) return;
    if (mask & IN_IGNORED) {
      // A folder removed takes its watch with it; a root that lost its
      // own is walked.
      if (folder->parent == -1) whole = false;
      watched_.erase(watch);
      return;
    }
    if (name.empty()) return;
    const fs::path path = watched_path(watch);
    if (is_known(name)) again.insert(path.native());
    if ((mask & IN_ISDIR) && ((mask & kArrivals) || (mask & IN_ATTRIB)) && name != ".git") {
      arrived.push_back(path / name);
    }
  };
  alignas(inotify_event) char buffer[16 * 1024];
  while (whole) {
    const ssize_t got = ::read(inotify_.fd(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno != EAGAIN) return false;
    if (got <= 0) break;
    for (ssize_t at = 0; at < got && whole;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & (IN_Q_OVERFLOW | IN_UNMOUNT)) return false;
      if (event->len == 0 && (event->mask & IN_IGNORED) == 0) continue;
      take_event(event->wd, event->mask, event->len == 0 ? std::string() : std::string(event->name));
    }
  }
  return whole && read_marked(take_event) && whole;
}

}  // namespace tarvo::platform
