#include "cua/protocol/ipc_key.hpp"

#include "common/os_error.hpp"
#include "common/text/unicode.hpp"
#include "cua/protocol/hello_proof.hpp"

#include <openssl/crypto.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

extern char** environ;

namespace tarvo::cua {
namespace {

// The entry "NAME=value" of the variable in the live environment array.
char* find_entry() {
  const std::string prefix = std::string(kIpcKeyVariable) + "=";
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, prefix.c_str(), prefix.size()) == 0) return *entry;
  }
  return nullptr;
}

}  // namespace

tl::expected<common::Blake3Key, std::string> take_ipc_key() {
  char* entry = find_entry();
  if (entry == nullptr) return tl::unexpected(std::string(kMissingKeyError));
  char* value = entry + kIpcKeyVariable.size() + 1;
  std::string text(value);
  // The value goes first and the name after unsetenv, which still needs the
  // name to find the entry; then nothing of it is left in the block.
  std::memset(value, 0, text.size());
  if (::unsetenv(std::string(kIpcKeyVariable).c_str()) != 0) {
    std::fprintf(stderr, "cannot remove %s from the environment: %s\n", std::string(kIpcKeyVariable).c_str(),
                 common::os_error_text(errno).c_str());
    std::abort();
  }
  std::memset(entry, 0, kIpcKeyVariable.size() + 1);
  std::string copy = text;
  OPENSSL_cleanse(text.data(), text.size());
  if (!common::is_valid_utf8(copy)) return tl::unexpected(std::string(kMissingKeyError));
  auto key = decode_ipc_key(copy);
  OPENSSL_cleanse(copy.data(), copy.size());
  return key;
}

}  // namespace tarvo::cua
