#pragma once

// The public web as the image tools' tests see it: the backend stand-in
// serving HTTPS for the host "img.test" on loopback, reached through the
// fetch's own seam (a resolver mapping img.test to 127.0.0.1, a policy that
// admits that one loopback address besides the public ones, the stand-in's
// port and authority), and small images made by the formats' encoders.

#include "documents/image_assets/public_fetch.hpp"
#include "tests/support/fake_backend.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

namespace tarvo::documents::testing {

inline constexpr std::string_view kImageHost = "img.test";

// The stand-in and the network that reaches it, set as the image tools'
// network for the object's lifetime.
class ImageWeb {
 public:
  // Fails the calling test when the stand-in cannot start.
  ImageWeb();
  ~ImageWeb();
  ImageWeb(const ImageWeb&) = delete;
  ImageWeb& operator=(const ImageWeb&) = delete;

  // "https://img.test/v1" + route; the stand-in scripts routes below /v1.
  static std::string url(const std::string& route);
  // Serves `body` with `content_type` at `route` for every GET.
  void serve(const std::string& route, std::string body, std::string content_type, int status = 200);
  void redirect(const std::string& route, std::string location, int status = 302);
  std::size_t fetches(const std::string& route) const;

  std::unique_ptr<tarvo::testing::FakeBackend> server;
  FetchNetwork network;
};

class ImageSourceTest : public ::testing::Test {
 protected:
  static std::string url(const std::string& route) { return ImageWeb::url(route); }
  void serve(const std::string& route, std::string body, std::string content_type, int status = 200) {
    web_.serve(route, std::move(body), std::move(content_type), status);
  }
  void redirect(const std::string& route, std::string location, int status = 302) {
    web_.redirect(route, std::move(location), status);
  }
  std::size_t fetches(const std::string& route) const { return web_.fetches(route); }

  ImageWeb web_;
  std::unique_ptr<tarvo::testing::FakeBackend>& server_ = web_.server;
  FetchNetwork& network_ = web_.network;
  tarvo::testing::TempDir temp_;
};

// Small images of the given size: an 8-bit RGB PNG, a baseline JPEG, a
// 16-bit RGB PNG.
std::string png_image(std::uint32_t width, std::uint32_t height);
std::string jpeg_image(std::uint32_t width, std::uint32_t height);
std::string png16_image(std::uint32_t width, std::uint32_t height);

}  // namespace tarvo::documents::testing
