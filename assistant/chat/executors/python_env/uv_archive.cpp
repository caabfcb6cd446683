// Reading a uv release archive member by member: gzip inflated in bounded
// pieces, each tar header's checksum and kind checked, and only the two
// programs written out.

#include "assistant/chat/executors/python_env/uv_archive.hpp"

#include "common/text/quoted_text.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

namespace tarvo::assistant {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBlock = 512;
constexpr std::size_t kPiece = 64 * 1024;

tl::unexpected<std::string> fail(std::string why) { return tl::unexpected(std::move(why)); }

// The archive's bytes after gzip, read in order.
class Inflated {
 public:
  explicit Inflated(std::string_view archive) {
    // The whole archive is handed over as one input and is not copied, so its bytes must outlive
    // this object. The cast only satisfies zlib's non-const field; inflate does not write to its
    // input.
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(archive.data()));
    stream_.avail_in = static_cast<uInt>(archive.size());
    // 16 + window bits: a gzip header and trailer, never a bare stream.
    ready_ = inflateInit2(&stream_, 16 + MAX_WBITS) == Z_OK;
  }
  ~Inflated() {
    if (ready_) inflateEnd(&stream_);
  }
  // zlib's state belongs to this one stream_; a copy would end the same state twice.
  Inflated(const Inflated&) = delete;
  Inflated& operator=(const Inflated&) = delete;

  // Exactly `out.size()` bytes, or the reason there are not.
  tl::expected<void, std::string> read(char* out, std::size_t size, Clock::time_point deadline) {
    if (!ready_) return fail("the archive cannot be read: the decompressor did not start");
    std::size_t filled = 0;
    while (filled < size) {
      // Checked once per piece, so a large read overruns the deadline by no more than the
      // inflating of one piece of 64 KiB.
      if (Clock::now() >= deadline) return fail("unpacking the archive took longer than it may");
      // Reached only while bytes are still wanted: a read that ends exactly where the stream ends
      // succeeds, and the next one fails here.
      if (ended_) return fail("the archive is cut short: it ends inside a member");
      const std::size_t want = std::min(size - filled, kPiece);
      // Tested before inflating and against the bytes asked for, so total_ never passes the limit;
      // reaching it exactly is allowed.
      if (total_ + want > kUvUnpackedLimit) {
        return fail(fmt::format("the archive unpacks to more than {} bytes", kUvUnpackedLimit));
      }
      stream_.next_out = reinterpret_cast<Bytef*>(out + filled);
      stream_.avail_out = static_cast<uInt>(want);
      const int status = inflate(&stream_, Z_NO_FLUSH);
      const std::size_t got = want - stream_.avail_out;
      filled += got;
      total_ += got;
      // The last call can deliver bytes together with the end mark, so they are counted above
      // first and the loop condition decides whether they were enough.
      if (status == Z_STREAM_END) {
        ended_ = true;
      } else if (status == Z_BUF_ERROR && got == 0) {
        return fail("the archive is cut short: its compressed stream ends early");
      } else if (status != Z_OK && status != Z_BUF_ERROR) {
        return fail(fmt::format("the archive is not a readable gzip file ({})",
                                stream_.msg != nullptr ? stream_.msg : "damaged data"));
      }
    }
    return {};
  }

 private:
  z_stream stream_{};
  bool ready_ = false;
  bool ended_ = false;
  std::size_t total_ = 0;
};

using Header = std::array<char, kBlock>;

std::string field(const Header& header, std::size_t at, std::size_t length) {
  const char* start = header.data() + at;
  // A tar text field that fills its whole width has no closing NUL, hence the bounded length.
  return std::string(start, strnlen(start, length));
}

// A tar number: octal digits, optionally led by spaces and ended by a NUL
// or a space. The base-256 form is for sizes far above any bound here.
std::optional<std::uint64_t> octal(const Header& header, std::size_t at, std::size_t length) {
  std::size_t i = at;
  const std::size_t end = at + length;
  while (i < end && header[i] == ' ') ++i;
  std::uint64_t value = 0;
  std::size_t digits = 0;
  for (; i < end && header[i] >= '0' && header[i] <= '7'; ++i, ++digits) {
    // With value at most 2^60, the next step gives at most 2^63 + 7, which still fits in 64 bits.
    if (value > (std::uint64_t{1} << 60)) return std::nullopt;
    value = value * 8 + static_cast<std::uint64_t>(header[i] - '0');
  }
  // A blank field is an error, not zero. "0000644" followed by a NUL gives 420, while "12x" is
  // refused by the loop below.
  if (digits == 0) return std::nullopt;
  for (; i < end; ++i) {
    if (header[i] != '\0' && header[i] != ' ') return std::nullopt;
  }
  return value;
}

bool checksum_holds(const Header& header) {
  const auto stated = octal(header, 148, 8);
  if (!stated) return false;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) {
    // The checksum is defined with its own eight bytes counted as spaces, since it cannot include
    // itself. Bytes are summed as unsigned, so the result does not depend on whether char is
    // signed.
    sum += (i >= 148 && i < 156) ? static_cast<unsigned char>(' ') : static_cast<unsigned char>(header[i]);
  }
  return sum == *stated;
}

// The member's path: ustar keeps a prefix apart from the last 100 bytes;
// the GNU form ("ustar  ") has no prefix there.
std::string member_name(const Header& header) {
  const std::string name = field(header, 0, 100);
  // The compared sixth byte is the NUL that the GNU form lacks. With the prefix "a" and the name
  // "b" the result is "a/b".
  if (std::memcmp(header.data() + 257, "ustar\0", 6) == 0) {
    const std::string prefix = field(header, 345, 155);
    if (!prefix.empty()) return prefix + "/" + name;
  }
  return name;
}

// A program written as it is inflated, removed unless kept.
class WrittenProgram {
 public:
  static tl::expected<WrittenProgram, std::string> create(const fs::path& path) {
    // O_EXCL fails on an existing entry, a symbolic link included, so the destructor only ever
    // unlinks a file that this class created. The mode stays private to the owner until finish().
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0) return fail(fmt::format("cannot write {}: {}", path.string(), std::strerror(errno)));
    return WrittenProgram(path, fd);
  }
  // Leaves the source with an empty path and -1, so its destructor neither closes nor unlinks what
  // the new object now owns.
  WrittenProgram(WrittenProgram&& other) noexcept
      : path_(std::exchange(other.path_, {})), fd_(std::exchange(other.fd_, -1)) {}
  WrittenProgram& operator=(WrittenProgram&&) = delete;
  ~WrittenProgram() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  tl::expected<void, std::string> write(const char* bytes, std::size_t size) {
    // One write may take only part of the bytes, so the rest is tried again from where it stopped;
    // an interrupted call is simply repeated.
    while (size > 0) {
      const ssize_t wrote = ::write(fd_, bytes, size);
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) return fail(fmt::format("cannot write {}: {}", path_.string(), std::strerror(errno)));
      bytes += wrote;
      size -= static_cast<std::size_t>(wrote);
    }
    return {};
  }
  // 0755, on disk, closed.
  tl::expected<void, std::string> finish() {
    // fchmod sets the mode regardless of the umask, and it comes before fsync so that the flush
    // follows both changes. The descriptor is replaced by -1 before close runs, so the destructor
    // cannot close it a second time, even when close fails.
    if (::fchmod(fd_, 0755) != 0 || ::fsync(fd_) != 0 || ::close(std::exchange(fd_, -1)) != 0) {
      return fail(fmt::format("cannot write {}: {}", path_.string(), std::strerror(errno)));
    }
    return {};
  }
  // The empty path is what tells the destructor to leave the file in place.
  void keep() { path_.clear(); }

 private:
  WrittenProgram(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  fs::path path_;
  int fd_ = -1;
};

// The member's bytes and the padding to the next block: into `program`
// when there is one, else only read past.
tl::expected<void, std::string> take_member(Inflated& input, std::uint64_t size, WrittenProgram* program,
                                            Clock::time_point deadline) {
  static thread_local std::array<char, kPiece> piece;
  // Rounds up to whole blocks: 700 becomes 1024, 512 stays 512 and 0 stays 0. The size comes from
  // at most 12 octal digits, so the sum cannot overflow.
  const std::uint64_t padded = (size + kBlock - 1) / kBlock * kBlock;
  for (std::uint64_t done = 0; done < padded;) {
    const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(padded - done, piece.size()));
    if (auto read = input.read(piece.data(), step, deadline); !read) return read;
    // The padding is read but not written: for a size of 700 the step is 1024 and data is 700.
    const std::uint64_t data = done < size ? std::min<std::uint64_t>(size - done, step) : 0;
    if (program != nullptr && data > 0) {
      if (auto wrote = program->write(piece.data(), static_cast<std::size_t>(data)); !wrote) return wrote;
    }
    done += step;
  }
  return {};
}

bool all_zero(const Header& header) {
  for (char c : header) {
    if (c != '\0') return false;
  }
  return true;
}

}  // namespace

// Walks the members in order, each a header block followed by padded data, until an all-zero
// block. Any early return destroys `written`, which deletes the files made so far, so a refusal
// late in the archive also undoes earlier programs.
tl::expected<std::vector<std::string>, std::string> unpack_uv_programs(std::string_view archive,
                                                                       std::string_view folder,
                                                                       const fs::path& into,
                                                                       Clock::time_point deadline) {
  const std::string folder_name(folder);
  const std::array<std::string, 2> programs{"uv", "uvx"};
  std::vector<std::optional<WrittenProgram>> written(programs.size());
  bool folder_seen = false;
  Inflated input(archive);
  for (;;) {
    Header header{};
    if (auto read = input.read(header.data(), header.size(), deadline); !read) return tl::unexpected(read.error());
    // Must come before the checksum test, which a zero block would fail for having no digits in
    // its checksum field.
    if (all_zero(header)) break;
    if (!checksum_holds(header)) return fail("the archive is damaged: a member's header does not match its checksum");
    const std::string name = member_name(header);
    const std::string shown = common::quoted_text(name);
    const char kind = header[156];
    const auto size = octal(header, 124, 12);
    if (!size) return fail(fmt::format("the archive is damaged: the size of {} cannot be read", shown));
    // These kinds carry a longer name or other attributes for the member after them, so accepting
    // one would make that member's own header incomplete.
    if (kind == 'x' || kind == 'g' || kind == 'L' || kind == 'K') {
      return fail("the archive holds an extended header, which a uv release does not have");
    }
    if (kind == '5') {
      // Accepted with or without the closing slash, once, and with no data, which is why
      // `continue` can go straight to the next header. An archive without a folder entry is
      // accepted too.
      if ((name != folder_name + "/" && name != folder_name) || folder_seen || *size != 0) {
        return fail(fmt::format("the archive holds the folder {} besides uv and uvx", shown));
      }
      folder_seen = true;
      continue;
    }
    if (kind != '0' && kind != '\0') {
      return fail(fmt::format("the archive holds {}, which is not a plain file", shown));
    }
    // programs.size() stands for "no match". The whole path is compared, and the file created
    // below takes its name from `programs`, not from the archive.
    std::size_t which = programs.size();
    for (std::size_t i = 0; i < programs.size(); ++i) {
      if (name == folder_name + "/" + programs[i]) which = i;
    }
    if (which == programs.size()) return fail(fmt::format("the archive holds {} besides uv and uvx", shown));
    if (written[which]) return fail(fmt::format("the archive holds {} more than once", shown));
    auto program = WrittenProgram::create(into / programs[which]);
    if (!program) return tl::unexpected(program.error());
    // Stored before any data is written, so that a failure in take_member removes the partial
    // file, and a second member of the same name finds the slot taken.
    written[which].emplace(std::move(*program));
    if (auto taken = take_member(input, *size, &*written[which], deadline); !taken) {
      return tl::unexpected(taken.error());
    }
    if (auto finished = written[which]->finish(); !finished) return tl::unexpected(finished.error());
  }
  // uvx may be absent, but uv may not.
  if (!written[0]) return fail(fmt::format("the archive holds no {}/uv", folder_name));
  std::vector<std::string> names;
  for (std::size_t i = 0; i < programs.size(); ++i) {
    if (!written[i]) continue;
    // Files are kept only here, once the whole walk has succeeded. The order follows `programs`,
    // so uv comes first even if the archive holds uvx before it.
    written[i]->keep();
    names.push_back(programs[i]);
  }
  return names;
}

}  // namespace tarvo::assistant
