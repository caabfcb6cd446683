// One program start as far as the store goes: waits until its standard
// input closes (so that two of them can be let go at the same moment), then
// opens the store in the data folder and brings its schema up to date.
// Exit 0 when both worked; otherwise the store's message on standard error
// and exit 1.

#include "store/connection.hpp"
#include "store/migrate.hpp"

#include <unistd.h>

#include <cstdio>

int main() {
  char byte;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
  auto store = tarvo::store::open_store();
  if (!store) {
    std::fprintf(stderr, "open store: %s\n", store.error().message().c_str());
    return 1;
  }
  if (auto migrated = tarvo::store::migrate_store(*store); !migrated) {
    std::fprintf(stderr, "migrate: %s\n", migrated.error().message().c_str());
    return 1;
  }
  return 0;
}
