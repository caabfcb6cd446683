#include "desktop/shell/embedded_frontend_data.hpp"
#include "desktop/startup/startup.hpp"
#include "desktop/update/update_check_process.hpp"

int main(int argc, char** argv) {
  // A check's process does its one request and ends, before anything of the
  // program starts.
  tarvo::desktop::serve_update_check_if_asked();
  namespace data = tarvo::desktop::embedded_data;
  return tarvo::desktop::run_desktop_app(argc, argv, {data::kFiles, data::kFileCount});
}
