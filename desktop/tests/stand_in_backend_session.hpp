#pragma once

// The program's managed backend replaced by the stand-in over TLS, and its
// saved session kept in a file store in the test's home instead of the
// user's keyring: both set before start-up, which restores the saved session
// through them.

#include "tests/support/fake_backend.hpp"
#include "tests/support/temp_dir.hpp"

#include <tl/expected.hpp>

#include <memory>
#include <string>

namespace tarvo::desktop::test {

tl::expected<std::unique_ptr<testing::FakeBackend>, std::string> start_stand_in_backend(const testing::TempDir& home);

}  // namespace tarvo::desktop::test
