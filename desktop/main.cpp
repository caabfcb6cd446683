#include "desktop/shell/embedded_frontend_data.hpp"
#include "desktop/startup/startup.hpp"

int main(int argc, char** argv) {
  namespace data = tarvo::desktop::embedded_data;
  return tarvo::desktop::run_desktop_app(argc, argv, {data::kFiles, data::kFileCount});
}
