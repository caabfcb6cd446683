// The uv release Tarvo installs: the archive of this processor under uv's
// release downloads, with the digest a release build pinned, or in a build
// with tests the stand-in downloads a test names.

#include "skills/python_env/uv_program.hpp"

#include "common/config_env.hpp"

// Set by the build from TARVO_UV_SHA256_X86_64 and TARVO_UV_SHA256_AARCH64;
// empty where no digest was pinned.
#ifndef TARVO_UV_SHA256_X86_64
#define TARVO_UV_SHA256_X86_64 ""
#endif
#ifndef TARVO_UV_SHA256_AARCH64
#define TARVO_UV_SHA256_AARCH64 ""
#endif

namespace tarvo::skills {

namespace {

struct Target {
  std::string_view triple;
  std::string_view pinned_sha256;
};

std::optional<Target> this_target() {
#if defined(__x86_64__)
  return Target{"x86_64-unknown-linux-gnu", TARVO_UV_SHA256_X86_64};
#elif defined(__aarch64__)
  return Target{"aarch64-unknown-linux-gnu", TARVO_UV_SHA256_AARCH64};
#else
  return std::nullopt;
#endif
}

}  // namespace

std::optional<UvRelease> uv_release_at(std::string_view downloads) {
  const auto target = this_target();
  if (!target) return std::nullopt;
  const std::string folder = "uv-" + std::string(target->triple);
  const std::string archive =
      std::string(downloads) + "/" + std::string(kPinnedUvVersion) + "/" + folder + ".tar.gz";
  return UvRelease{
      .version = std::string(kPinnedUvVersion),
      .archive_url = archive,
      .checksum_url = archive + ".sha256",
      .pinned_sha256 = target->pinned_sha256.empty() ? std::nullopt
                                                     : std::optional<std::string>(target->pinned_sha256),
      .folder = folder,
  };
}

std::optional<UvRelease> pinned_uv_release() {
#ifdef TARVO_BUILT_FOR_TESTS
  if (const auto downloads = common::ConfigEnv::instance().get("TARVO_TEST_UV_DOWNLOADS")) {
    return uv_release_at(*downloads);
  }
#endif
  return uv_release_at(kUvReleaseDownloads);
}

}  // namespace tarvo::skills
