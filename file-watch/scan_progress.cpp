// What a scan reports as it goes: the sums over the roots a command scanned
// so far, to the shared progress map and to the windows.

#include "file-watch/root_scan.hpp"

namespace tarvo::file_watch {

void to_json(nlohmann::ordered_json& out, const ScanProgress& progress) {
  out = nlohmann::ordered_json::object();
  out["workspace"] = progress.workspace;
  out["considered"] = progress.considered;
  out["indexed"] = progress.indexed;
  out["unchanged"] = progress.unchanged;
  out["skipped"] = progress.skipped;
  out["errors"] = progress.errors;
  out["done"] = progress.done;
}

void report_scan_progress(const ScanProgressSink& sink, const ScanStats& stats) {
  const std::uint32_t considered = sink.base.considered + stats.considered;
  if (sink.update) sink.update(sink.workspace, considered);
  ScanProgress progress{sink.workspace,
                        considered,
                        sink.base.indexed + stats.indexed,
                        sink.base.unchanged + stats.unchanged,
                        sink.base.skipped + stats.skipped,
                        sink.base.errors + stats.errors,
                        false};
  if (sink.emit) sink.emit(progress);
}

}  // namespace tarvo::file_watch
