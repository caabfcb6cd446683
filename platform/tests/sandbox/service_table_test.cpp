// The modelled service table changed by many writers at once: each change is
// read and written under the table's lock, so none is lost.

#include "platform/services/services.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace tarvo::platform {
namespace {

TEST(ServiceTable, ChangesMadeAtOnceAreAllKept) {
  tarvo::testing::TempDir dir;
  constexpr int kWriters = 6;
  constexpr int kChanges = 10;
  // The lock is an flock, which the threads of one process wait on as other
  // processes do.
  std::vector<std::thread> writers;
  for (int writer = 0; writer < kWriters; ++writer) {
    writers.emplace_back([&, writer] {
      ServiceTable table(dir.path());
      for (int change = 0; change < kChanges; ++change) {
        const std::string name = "svc-" + std::to_string(writer) + "-" + std::to_string(change);
        EXPECT_TRUE(table.set_status(name, {.state = kServiceRunning, .process_id = 1u + writer}));
        if (change % 2 == 1) {
          EXPECT_TRUE(table.remove(name));
        }
      }
    });
  }
  for (std::thread& writer : writers) writer.join();

  const ServiceTable table(dir.path());
  for (int writer = 0; writer < kWriters; ++writer) {
    for (int change = 0; change < kChanges; ++change) {
      const std::string name = "svc-" + std::to_string(writer) + "-" + std::to_string(change);
      const auto status = table.query_status(name);
      if (change % 2 == 1) {
        ASSERT_FALSE(status) << name;
        EXPECT_EQ(status.error().code, kServiceDoesNotExist);
      } else {
        ASSERT_TRUE(status) << name << ": " << status.error().text;
        EXPECT_EQ(status->process_id, 1u + writer);
      }
    }
  }
}

}  // namespace
}  // namespace tarvo::platform
