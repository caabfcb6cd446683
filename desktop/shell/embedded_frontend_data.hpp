#pragma once

// The front end's built files as the build compiles them in: one entry per
// file, its key ("/index.html", "/assets/index-<hash>.js", ...) and its
// content compressed with Brotli. The definitions are generated from the
// front end's build output (desktop/frontend/scripts/embed.mjs).

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarvo::desktop::embedded_data {

struct RawFile {
  std::string_view key;
  const std::uint8_t* compressed;
  std::size_t compressed_size;
  std::size_t expanded_size;
};

extern const RawFile kFiles[];
extern const std::size_t kFileCount;

}  // namespace tarvo::desktop::embedded_data
