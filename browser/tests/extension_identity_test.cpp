// Which extensions the programs trust: an extension's id is fixed by the
// public key in its manifest (the first 128 bits of the key's SHA-256, each
// hex digit written as a letter from a to p), so the ids configured here
// must be the ones Chromium gives the shipped and the tests' extension.

#include "browser/bridge/extension_ids.hpp"

#include "common/crypto/sha256.hpp"
#include "common/text/base64.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <string>

namespace tarvo::browser {
namespace {

std::string id_of_manifest(const std::string& path) {
  std::ifstream in(path);
  const auto manifest = nlohmann::json::parse(in, nullptr, false);
  if (!manifest.is_object() || !manifest.contains("key")) return "no key in " + path;
  const auto der = common::base64_decode(manifest["key"].get<std::string>());
  if (!der) return "key is not base64";
  std::string id = common::sha256_hex(std::span<const uint8_t>(*der)).substr(0, 32);
  for (char& c : id) c = static_cast<char>('a' + (c <= '9' ? c - '0' : c - 'a' + 10));
  return id;
}

bool trusted(std::string_view id) {
  return std::any_of(kConfiguredExtensions.begin(), kConfiguredExtensions.end(),
                     [&](const ConfiguredExtension& e) { return e.id == id; });
}

TEST(ExtensionIdentity, TheManifestKeysGiveTheConfiguredIds) {
  EXPECT_EQ(id_of_manifest(TARVO_SHIPPED_EXTENSION_SOURCE "/manifest.json"), kShippedExtensionId);
  EXPECT_TRUE(trusted(kShippedExtensionId));
#if TARVO_BROWSER_TRUST_TEST_EXTENSION
  EXPECT_EQ(id_of_manifest(TARVO_TEST_EXTENSION_SOURCE "/manifest.json"), kTestExtensionId);
  EXPECT_TRUE(trusted(kTestExtensionId)) << "a build for tests trusts the tests' extension";
#else
  EXPECT_FALSE(trusted(id_of_manifest(TARVO_TEST_EXTENSION_SOURCE "/manifest.json")));
#endif
}

}  // namespace
}  // namespace tarvo::browser
