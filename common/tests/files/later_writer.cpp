// Hands one durable write over and leaves while it is still queued: the write
// waits until main is about to leave, then replaces FILE with "written".
//
//   tarvo_later_writer FILE return   leaves by returning from main
//   tarvo_later_writer FILE _exit    waits for later writes, then _exit(0)
//   tarvo_later_writer FILE held     the write held back for an hour, then
//                                    leaves by returning from main

#include "common/files/atomic_file.hpp"
#include "common/files/later_writes.hpp"

#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string file = argv[1];
  const std::string_view way = argv[2];
  auto leaving = std::make_shared<std::promise<void>>();
  auto write = [file, left = leaving->get_future().share()] {
    left.wait();
    (void)tarvo::common::replace_file_atomically(file, "written");
  };
  if (way == "held") {
    tarvo::common::write_durably_after(std::chrono::hours(1), std::move(write));
  } else {
    tarvo::common::write_durably_later(std::move(write));
  }
  leaving->set_value();
  if (way == "_exit") {
    tarvo::common::wait_for_later_writes();
    ::_exit(0);
  }
  return way == "return" || way == "held" ? 0 : 2;
}
