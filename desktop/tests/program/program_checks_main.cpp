// The main() of the program checks: the checks of each source file linked in
// run the program against the stand-in backend, one file's checks a run. The
// program's update checks run this executable as their process, as the
// program's own main() serves them.

#include "desktop/tests/program/stand_in_backend_session.hpp"
#include "desktop/update/update_check_process.hpp"

int main(int argc, char** argv) {
  tarvo::desktop::serve_update_check_if_asked();
  return tarvo::desktop::test::run_program_checks(argc, argv);
}
