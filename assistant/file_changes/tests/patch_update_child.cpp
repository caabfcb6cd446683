// A program of its own for the kill test: updates a file to whichever of
// two versions it does not hold, through the file-change applier, and says
// "r" on its standard output just before it starts, so the test kills it
// somewhere inside the update.
//
//   tarvo_patch_update_child <target> <version a> <version b>

#include "assistant/file_changes/planned_change.hpp"
#include "common/files/regular_file.hpp"
#include "store/migrate.hpp"

#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  constexpr std::size_t kLimit = std::size_t{1} << 30;
  auto current = tarvo::common::read_regular_file(argv[1], kLimit);
  auto a = tarvo::common::read_regular_file(argv[2], kLimit);
  auto b = tarvo::common::read_regular_file(argv[3], kLimit);
  if (!current || !a || !b) return 3;
  auto store = tarvo::store::open_store_at(":memory:");
  if (!store || !tarvo::store::migrate_store(*store)) return 3;
  std::string next = *current == *a ? std::move(*b) : std::move(*a);
  if (::write(STDOUT_FILENO, "r", 1) != 1) return 4;
  auto applied = tarvo::assistant::apply_planned_change(
      store->connection, tarvo::assistant::UpdateChange{argv[1], std::move(*current), std::move(next), 1});
  if (!applied) {
    std::fprintf(stderr, "%s\n", applied.error().c_str());
    return 1;
  }
  return 0;
}
