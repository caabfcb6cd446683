// A helper program for the kill test: it edits the newest user message of a
// conversation again and again, one branch after another, until it is
// killed. Arguments: the store file and the conversation id.

#include "memory/conversations/messages.hpp"
#include "memory/conversations/revisions.hpp"
#include "store/connection.hpp"

#include <cstdint>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  auto store = tarvo::store::open_store_at(argv[1]);
  if (!store) return 3;
  const std::int64_t conversation = std::stoll(argv[2]);
  for (std::int64_t round = 0;; ++round) {
    auto transcript = tarvo::memory::list_conversation_messages(store->connection, conversation);
    if (!transcript) return 4;
    std::int64_t newest_user = 0;
    for (const auto& message : *transcript) {
      if (message.role == tarvo::memory::MessageRole::kUser) newest_user = message.id;
    }
    auto branched = tarvo::memory::branch_conversation(store->connection, conversation, newest_user,
                                                       "edit " + std::to_string(round), std::nullopt);
    if (!branched) {
      std::fprintf(stderr, "%s\n", branched.error().message().c_str());
      return 5;
    }
  }
}
