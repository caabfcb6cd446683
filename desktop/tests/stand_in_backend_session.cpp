// The stand-in backend and the file credential store of the program tests.

#include "desktop/tests/stand_in_backend_session.hpp"

#include "account/http_transport.hpp"
#include "platform/credentials.hpp"

namespace tarvo::desktop::test {

tl::expected<std::unique_ptr<testing::FakeBackend>, std::string> start_stand_in_backend(const testing::TempDir& home) {
  auto backend = testing::FakeBackend::start();
  if (!backend) return tl::unexpected("no stand-in backend for the tests: " + backend.error());
  account::set_test_transport(account::TestTransport{(*backend)->connect_to(), (*backend)->ca_file().string()});
  platform::set_credential_store(platform::make_file_credential_store(home / "credentials"));
  return std::move(*backend);
}

}  // namespace tarvo::desktop::test
