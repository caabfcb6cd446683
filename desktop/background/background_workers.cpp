#include "desktop/background/background_workers.hpp"

namespace tarvo::desktop {

void run_reconciler(SharedStore /*store*/, common::Receiver<Signal> stop) {
  // A stop message and a closed channel both end the loop.
  stop.recv();
}

void run_memory_learner(common::Receiver<Signal> wake, SharedStore /*store*/, WorkGateHandle /*work_gate*/) {
  while (wake.recv_for(kLearnerIdleWait).status != common::RecvStatus::Closed) {
  }
}

}  // namespace tarvo::desktop
