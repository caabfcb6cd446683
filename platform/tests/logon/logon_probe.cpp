// One process that logs on again and again, as the runner does: the tests
// run it inside a private system (as root) or as an unprivileged uid (the
// account model), and drive it one line at a time on standard input:
//   logon <TAB> user <TAB> password <TAB> wait|hold  ->  "code N" | "started PID" ["exit S"]
//   add <TAB> user <TAB> password                    ->  "status N"   (the model only)
//   lock <TAB> user                                  ->  "ok" | the error
//   hashings                                         ->  "hashings N"  (passwords hashed so far)
// Usage: logon_probe system[:<check record folder>]|<model folder> <working folder> <program> [arguments]

#include "platform/accounts/accounts.hpp"
#include "platform/logon/logon.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream stream(line);
  for (std::string field; std::getline(stream, field, '\t');) out.push_back(field);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tarvo::platform;
  if (argc < 4) return 2;
  const std::string store_name = argv[1];
  constexpr std::string_view kSystem = "system";
  std::unique_ptr<AccountStore> accounts;
  if (store_name == kSystem) {
    accounts = make_system_account_store();
  } else if (store_name.starts_with(std::string(kSystem) + ":")) {
    accounts = make_system_account_store(store_name.substr(kSystem.size() + 1));
  } else {
    accounts = make_model_account_store(store_name);
  }
  std::vector<LogonProcess> held;
  for (std::string line; std::getline(std::cin, line);) {
    const auto words = fields(line);
    if (words.size() == 4 && words[0] == "logon") {
      const int program = ::open(argv[3], O_RDONLY | O_CLOEXEC);
      LogonLaunch launch{words[1], words[2], program, std::vector<std::string>(argv + 3, argv + argc), argv[2]};
      auto started = create_process_with_logon(launch, *accounts);
      ::close(program);
      if (!started) {
        std::cout << "code " << started.error() << std::endl;
        continue;
      }
      std::cout << "started " << started->pid() << std::endl;
      if (words[3] == "wait") {
        std::cout << "exit " << started->wait() << std::endl;
      } else {
        held.push_back(std::move(*started));
      }
    } else if (words.size() == 3 && words[0] == "add") {
      accounts->add_group("tarvo-sandbox");
      std::cout << "status " << accounts->add_user(words[1], words[2], "tarvo-sandbox", false) << std::endl;
    } else if (words.size() == 1 && words[0] == "hashings") {
      std::cout << "hashings " << shadow_password_hashings() << std::endl;
    } else if (words.size() == 2 && words[0] == "lock") {
      auto locked = accounts->set_disabled(words[1], true);
      std::cout << (locked ? "ok" : locked.error()) << std::endl;
    } else {
      std::cout << "bad line" << std::endl;
    }
  }
  // Held programs are given up, so that only the end of this process ends them.
  for (auto& process : held) process.release();
  return 0;
}
