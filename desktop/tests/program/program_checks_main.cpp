// The main() of the program checks: the checks of each source file linked in
// run the program against the stand-in backend, one file's checks a run.

#include "desktop/tests/program/stand_in_backend_session.hpp"

int main(int argc, char** argv) { return tarvo::desktop::test::run_program_checks(argc, argv); }
