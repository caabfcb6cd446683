#include "desktop/background/background_workers.hpp"

namespace tarvo::desktop {

void run_reconciler(SharedStore /*store*/, common::Receiver<Signal> stop) {
  // A stop message and a closed channel both end the loop.
  stop.recv();
}

}  // namespace tarvo::desktop
