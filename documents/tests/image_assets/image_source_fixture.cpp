#include "documents/tests/image_assets/image_source_fixture.hpp"

#include "documents/tests/images/image_fixtures.hpp"
#include "tests/support/file_text.hpp"

namespace tarvo::documents::testing {

ImageWeb::ImageWeb() {
  tarvo::testing::FakeBackendOptions options;
  options.host_names = {std::string(kImageHost)};
  auto started = tarvo::testing::FakeBackend::start(options);
  if (!started) {
    // A constructor cannot use gtest's fatal assertions, so the failure is recorded and the setup
    // ends here.
    ADD_FAILURE() << started.error();
    return;
  }
  server = std::move(*started);
  network = {.resolve =
                  [](const std::string& host) -> tl::expected<std::vector<std::string>, std::string> {
                    if (host == kImageHost) return std::vector<std::string>{"127.0.0.1"};
                    // Other hosts fail here, so no test depends on real name resolution.
                    return tl::unexpected(std::string("Name or service not known"));
                  },
              .admits =
                  [](const IpAddress& address) {
                    return is_public_address(address) || address == *IpAddress::parse("127.0.0.1");
                  },
              .connect = {.port = static_cast<std::uint16_t>(server->port()),
                          .ca_pem = tarvo::testing::read_file(server->ca_file())}};
  set_image_fetch_network(network);
}

// Runs before the members are destroyed, so the override is gone before the server is.
ImageWeb::~ImageWeb() { set_image_fetch_network(std::nullopt); }

std::string ImageWeb::url(const std::string& route) { return "https://img.test/v1" + route; }

void ImageWeb::serve(const std::string& route, std::string body, std::string content_type, int status) {
  server->set_answer("GET", route,
                      {.status = status, .content_type = std::move(content_type), .body = std::move(body)});
}

void ImageWeb::redirect(const std::string& route, std::string location, int status) {
  // The location is sent as given, so a path in it needs its own /v1.
  server->set_answer("GET", route, {.status = status, .headers = {{"Location", std::move(location)}}, .body = ""});
}

std::size_t ImageWeb::fetches(const std::string& route) const { return server->count("GET", route); }

namespace {

std::vector<std::uint8_t> ramp(std::size_t count) {
  std::vector<std::uint8_t> samples(count);
  // Values wrap at 256: sample 37 is 259 + 7 = 266, stored as 10.
  for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<std::uint8_t>(i * 7 + i / 5);
  return samples;
}

}  // namespace

std::string png_image(std::uint32_t width, std::uint32_t height) {
  return write_png(width, height, PngColour::kRgb, ramp(std::size_t{width} * height * 3));
}

std::string png16_image(std::uint32_t width, std::uint32_t height) {
  // Three channels of two bytes make six bytes a pixel.
  return write_png(width, height, PngColour::kRgb, ramp(std::size_t{width} * height * 6), {.bit_depth = 16});
}

std::string jpeg_image(std::uint32_t width, std::uint32_t height) {
  return write_rgb_jpeg(width, height, ramp(std::size_t{width} * height * 3));
}

}  // namespace tarvo::documents::testing
