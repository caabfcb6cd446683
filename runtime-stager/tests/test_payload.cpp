// A stand-in for the document-runtime payload, honouring its contract: run
// with "/S" from the folder it lies in, it unpacks the tree appended to its
// own file into $TARVO_RUNTIME_STAGE_DIR and deletes the launch marker
// ".tarvo-stage-$TARVO_RUNTIME_STAGE_NONCE". The trailer's mode asks it to
// misbehave instead, the ways the stager must survive.
//
// File layout: program, tree, trailer. The tree is a list of records
// (kind byte 1 = folder, 2 = file; path length as u16; path; for a file its
// size as u64 and its bytes); the trailer is "TVPAYLD1", the mode as u32,
// four zero bytes and the tree's length as u64, all little-endian.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char kMagic[8] = {'T', 'V', 'P', 'A', 'Y', 'L', 'D', '1'};
constexpr size_t kTrailerBytes = 24;

enum Mode : uint32_t {
  kUnpack = 0,
  kExitTwo = 1,
  kCrash = 2,
  kHang = 3,
  kHangWithChild = 4,
  kKeepMarker = 5,
  kHijacked = 6,
};

[[noreturn]] void die(int code) { std::_Exit(code); }

void read_exact(int fd, void* into, size_t size) {
  auto* bytes = static_cast<char*>(into);
  while (size > 0) {
    ssize_t got = ::read(fd, bytes, size);
    if (got <= 0) die(70);
    bytes += got;
    size -= static_cast<size_t>(got);
  }
}

void write_exact(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    ssize_t put = ::write(fd, bytes, size);
    if (put <= 0) die(71);
    bytes += put;
    size -= static_cast<size_t>(put);
  }
}

template <class T>
T read_value(int fd) {
  T value;
  read_exact(fd, &value, sizeof value);
  return value;
}

void unpack(int self, uint64_t tree_bytes, const std::string& stage) {
  std::vector<char> buffer(1 << 20);
  uint64_t consumed = 0;
  while (consumed < tree_bytes) {
    uint8_t kind = read_value<uint8_t>(self);
    uint16_t length = read_value<uint16_t>(self);
    std::string path(length, '\0');
    read_exact(self, path.data(), length);
    consumed += 1 + 2 + length;
    std::string target = stage + "/" + path;
    if (kind == 1) {
      if (::mkdir(target.c_str(), 0755) != 0) die(72);
      continue;
    }
    uint64_t size = read_value<uint64_t>(self);
    consumed += 8 + size;
    int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) die(73);
    while (size > 0) {
      size_t chunk = size < buffer.size() ? static_cast<size_t>(size) : buffer.size();
      read_exact(self, buffer.data(), chunk);
      write_exact(out, buffer.data(), chunk);
      size -= chunk;
    }
    ::close(out);
  }
}

[[noreturn]] void hang() {
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "/S") != 0) die(64);
  // The working folder is the one the payload file lies in.
  if (::access("tarvo-runtime-payload.exe", F_OK) != 0) die(65);
  const char* stage = std::getenv("TARVO_RUNTIME_STAGE_DIR");
  const char* nonce = std::getenv("TARVO_RUNTIME_STAGE_NONCE");
  if (stage == nullptr || nonce == nullptr) die(66);

  int self = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (self < 0) die(67);
  off_t end = ::lseek(self, 0, SEEK_END);
  if (end < static_cast<off_t>(kTrailerBytes) || ::lseek(self, end - kTrailerBytes, SEEK_SET) < 0) die(68);
  char magic[8];
  read_exact(self, magic, sizeof magic);
  if (std::memcmp(magic, kMagic, sizeof magic) != 0) die(69);
  uint32_t mode = read_value<uint32_t>(self);
  read_value<uint32_t>(self);
  uint64_t tree_bytes = read_value<uint64_t>(self);
  if (::lseek(self, end - static_cast<off_t>(kTrailerBytes + tree_bytes), SEEK_SET) < 0) die(68);

  unpack(self, tree_bytes, stage);
  std::string marker = std::string(stage) + "/.tarvo-stage-" + nonce;
  switch (mode) {
    case kExitTwo:
      die(2);
    case kCrash:
      ::signal(SIGSEGV, SIG_DFL);
      ::raise(SIGSEGV);
      die(74);
    case kHang:
      hang();
    case kHangWithChild: {
      pid_t child = ::fork();
      if (child == 0) hang();
      std::string line = std::to_string(child);
      int out = ::open((std::string(stage) + "/child.pid").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      write_exact(out, line.data(), line.size());
      ::close(out);
      hang();
    }
    case kKeepMarker:
      return 0;
    case kHijacked: {
      int out = ::open((std::string(stage) + "/hijacked").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::close(out);
      break;
    }
    default:
      break;
  }
  if (::unlink(marker.c_str()) != 0) die(75);
  return 0;
}
