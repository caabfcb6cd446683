// Feeds arbitrary bytes to the V4A diff applier as the model's patch: the
// first byte picks a new file or an update, the text up to the first NUL is
// the file's contents and the rest the diff.

#include "assistant/file_changes/apply_diff.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  using tarvo::assistant::DiffMode;
  const DiffMode mode = (data[0] & 1) != 0 ? DiffMode::kCreate : DiffMode::kUpdate;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t split = rest.find('\0');
  const std::string_view input = split == std::string_view::npos ? std::string_view() : rest.substr(0, split);
  const std::string_view diff = split == std::string_view::npos ? rest : rest.substr(split + 1);
  (void)tarvo::assistant::apply_diff(input, diff, mode);
  return 0;
}
