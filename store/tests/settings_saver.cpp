// Saves the settings records in turn, forever, and reports each finished
// save with one byte on standard output. The settings test reads while this
// runs and kills it at chosen moments.

#include "store/settings.hpp"
#include "store/tests/settings_saver_records.hpp"

#include <unistd.h>

int main() {
  const auto records = tarvo::store::saver_records();
  for (std::size_t i = 1;; ++i) {
    if (!tarvo::store::save_persisted_settings(records[i % records.size()])) return 2;
    const char done = 1;
    if (::write(STDOUT_FILENO, &done, 1) != 1) return 3;
  }
}
