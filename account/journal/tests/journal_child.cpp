// tarvo_journal_child: the other process of the journal's multi-process
// tests, a program of its own so the threaded test process is never forked.
//
//   tarvo_journal_child claim JOURNAL SCOPE_HASH OPERATION_HASH SCOPE
//       admits itself to the journal row and writes 1 (admitted) or 0 as an
//       8-byte number on standard output, then holds the claim until its
//       standard input closes or it is killed
//   tarvo_journal_child renamed-start-ticks
//       writes its own start time in clock ticks as an 8-byte number, then
//       takes a name that reads like a zombie's record and holds on as above
//   tarvo_journal_child open JOURNAL
//       waits until its standard input closes, then opens (and upgrades) the
//       journal; exit 0 when that worked

#include "account/journal/admission.hpp"
#include "account/journal/claim_owner.hpp"
#include "account/journal/journal_store.hpp"

#include <sys/prctl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

namespace {

using namespace tarvo::account;

void wait_for_end_of_input() {
  char byte;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
}

bool report(std::uint64_t value) { return ::write(STDOUT_FILENO, &value, sizeof value) == sizeof value; }

int claim(char** args) {
  const JournalAdmission admission{args[0], args[1], args[2], args[3]};
  // The ticket is held until this process ends: a kill leaves the claim of
  // a process that is gone.
  auto ticket = admit_journal_request(admission);
  if (!report(ticket ? 1 : 0)) return 2;
  wait_for_end_of_input();
  return 0;
}

int renamed_start_ticks() {
  const auto start = process_start_ticks(::getpid()).value_or(0);
  ::prctl(PR_SET_NAME, "x) Z 1 (y", 0, 0, 0);
  if (!report(start)) return 2;
  wait_for_end_of_input();
  return 0;
}

int open_journal(char** args) {
  wait_for_end_of_input();
  auto opened = open_request_journal(args[0]);
  if (!opened) {
    std::fprintf(stderr, "tarvo_journal_child: %s\n", opened.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "claim" && argc == 6) return claim(argv + 2);
  if (mode == "renamed-start-ticks" && argc == 2) return renamed_start_ticks();
  if (mode == "open" && argc == 3) return open_journal(argv + 2);
  std::fprintf(stderr, "tarvo_journal_child: bad arguments\n");
  return 2;
}
