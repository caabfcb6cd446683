// The uv release Tarvo installs: the pinned archive of this processor, or
// in a build with tests the stand-in release a test names.

#include "skills/python_env/uv_program.hpp"

#include "common/config_env.hpp"

namespace tarvo::skills {

namespace {

struct Target {
  std::string_view triple;
  std::string_view sha256;
};

std::optional<Target> this_target() {
#if defined(__x86_64__)
  return Target{"x86_64-unknown-linux-gnu", kPinnedUvSha256X86_64};
#elif defined(__aarch64__)
  return Target{"aarch64-unknown-linux-gnu", kPinnedUvSha256Aarch64};
#else
  return std::nullopt;
#endif
}

}  // namespace

std::optional<UvRelease> pinned_uv_release() {
  const auto target = this_target();
  if (!target) return std::nullopt;
  const std::string stem = "uv-" + std::string(target->triple);
  UvRelease release{
      .version = std::string(kPinnedUvVersion),
      .url = "https://github.com/astral-sh/uv/releases/download/" + std::string(kPinnedUvVersion) + "/" + stem +
             ".tar.gz",
      .sha256 = std::string(target->sha256),
      .member = stem + "/uv",
  };
#ifdef TARVO_BUILT_FOR_TESTS
  const auto& config = common::ConfigEnv::instance();
  auto url = config.get("TARVO_TEST_UV_RELEASE_URL");
  auto sha256 = config.get("TARVO_TEST_UV_RELEASE_SHA256");
  if (url && sha256) {
    release.url = std::move(*url);
    release.sha256 = std::move(*sha256);
  }
#endif
  return release;
}

}  // namespace tarvo::skills
