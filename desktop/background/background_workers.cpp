#include "desktop/background/background_workers.hpp"

#include <utility>

namespace tarvo::desktop {

file_watch::ReconcilerConfig startup_reconciler_config() { return file_watch::ReconcilerConfig{}; }

file_watch::ReconcilerStore reconciler_store(SharedStore store) {
  auto path = store.path();
  return file_watch::ReconcilerStore{
      .lock = [store = std::move(store)]() -> std::optional<SharedStore::Guard> {
        auto guard = store.lock();
        if (!guard) return std::nullopt;
        return std::move(*guard);
      },
      .path = std::move(path),
  };
}

void run_reconciler(SharedStore store, file_watch::ReconcilerConfig config, common::Receiver<Signal> stop,
                    file_watch::KeepGoing keep_going) {
  file_watch::run_reconciler(reconciler_store(std::move(store)), config, std::move(stop), std::move(keep_going));
}

}  // namespace tarvo::desktop
