// tarvo-browser-host: the native-messaging host Chrome and Edge start for
// the Tarvo extension.

#include "browser/host/host_program.hpp"

#include <string>
#include <vector>

int main(int argc, char** argv) {
  return tarvo::browser::host::host_main(std::vector<std::string>(argv, argv + argc));
}
