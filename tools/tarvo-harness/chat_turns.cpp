/*
 * Submits several turns of one conversation to the blocking pool and reports how they passed the
 * conversation's gate. Each turn runs desktop::run_chat_turn_job with a preparation that notes its
 * entry and exit in a shared Record instead of calling a model. The first one inside waits until
 * all are queued and then a little longer, which gives the others a chance to overlap. The handles
 * are then joined and the record is turned into the answer.
 */
#include "tools/tarvo-harness/chat_turns.hpp"

#include "assistant/chat/user_input_parts.hpp"
#include "common/concurrency/task_pool.hpp"
#include "desktop/commands/chat/chat_turn_job.hpp"
#include "documents/files/thread_scope.hpp"
#include "memory/conversations/messages.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace tarvo::harness {

namespace {

using namespace std::chrono_literals;

// Bounds the wait of the first turn for the others to be queued.
constexpr auto kQueueDeadline = 60s;
constexpr auto kFirstTurnHold = 1s;

// Shared by the turns and the submitting function; the mutex guards every field.
struct Record {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> steps;
  int inside = 0;
  int most_at_once = 0;
  bool all_queued = false;
  bool writers = true;
};

}  // namespace

tl::expected<nlohmann::ordered_json, std::string> run_chat_turns(std::shared_ptr<desktop::UiReaderPool> database,
                                                                 const nlohmann::json& request) {
  if (!request.contains("conversation") || !request["conversation"].is_number_integer()) {
    return tl::unexpected(std::string("\"conversation\" must be an integer"));
  }
  const auto conversation = request["conversation"].get<std::int64_t>();
  const int count = request.value("turns", 2);
  if (count < 1 || count > 8) return tl::unexpected(std::string("\"turns\" must be from 1 to 8"));

  // Shared ownership keeps the record alive for turns still running when a failed join makes this
  // function return early.
  auto record = std::make_shared<Record>();
  std::vector<common::TaskHandle<desktop::ChatTurnResult>> handles;
  for (int index = 0; index < count; ++index) {
    auto job = std::make_shared<desktop::ChatTurnJob>(desktop::ChatTurnJob{
        .conversation_id = conversation, .worker_queue = {}, .timing_log = nullptr, .database = database,
        .cancellation = {}, .request = {}});
    desktop::PrepareTurn prepare = [record, index](store::Store& connection,
                                                   desktop::ChatTurnJob& job) -> desktop::ChatTurnResult {
      std::unique_lock lock(record->mutex);
      record->steps.push_back("enter " + std::to_string(index));
      // Counts this turn before comparing: if a second turn entered during the first one's hold,
      // inside would become 2 and most_at_once would keep that.
      record->most_at_once = std::max(record->most_at_once, ++record->inside);
      // sqlite3_db_readonly gives 0 only for a writable database; 1 means read-only and -1 an
      // unknown name.
      if (sqlite3_db_readonly(connection.connection.handle(), "main") != 0) record->writers = false;
      // Holds for whichever turn enters first, which need not be index 0.
      if (record->steps.size() == 1) {
        // The first turn inside keeps the gate a while after the others were
        // queued; a turn that got in meanwhile would show in most_at_once.
        record->changed.wait_for(lock, kQueueDeadline, [&] { return record->all_queued; });
        // The predicate never holds, so this waits the full second. Waiting releases the mutex,
        // without which another turn could not record its entry.
        record->changed.wait_for(lock, kFirstTurnHold, [] { return false; });
      }
      nlohmann::json answer{{"turn", index}};
      if (index == 0) {
        // The conversation's history as the model would get it, with the
        // program's attachment source.
        auto history = memory::list_conversation_messages(connection.connection, *job.conversation_id);
        if (!history) return tl::unexpected(history.error().message());
        auto built = assistant::build_user_input_parts(*history, assistant::attachment_source());
        if (!built) return tl::unexpected(built.error().message());
        answer["items"] = built->items;
        // Read before the next line puts back the roots that were set earlier, so the answer shows
        // those in force for this turn.
        answer["extra_roots"] = documents::turn_extra_roots();
        documents::set_turn_extra_roots(std::move(built->previous_extra_roots));
      }
      record->steps.push_back("leave " + std::to_string(index));
      --record->inside;
      return answer;
    };
    handles.push_back(common::blocking_pool().submit(
        [job, prepare] { return desktop::run_chat_turn_job(std::move(*job), prepare); }));
  }
  {
    // Set under the mutex, so the first turn cannot miss the change between testing the flag and
    // going to sleep.
    std::lock_guard lock(record->mutex);
    record->all_queued = true;
  }
  record->changed.notify_all();

  nlohmann::ordered_json turns = nlohmann::ordered_json::array();
  // Joining in submission order puts the answers in index order, while steps keeps the order of
  // entry.
  for (auto& handle : handles) {
    auto joined = handle.join();
    // A join error ends the whole run, whereas an error from a turn itself becomes that turn's
    // entry.
    if (!joined) return tl::unexpected(joined.error());
    if (*joined) {
      turns.push_back({{"result", **joined}});
    } else {
      turns.push_back({{"error", joined->error()}});
    }
  }
  std::lock_guard lock(record->mutex);
  return nlohmann::ordered_json{{"turns", turns},
                                {"steps", record->steps},
                                {"most_at_once", record->most_at_once},
                                {"writers", record->writers}};
}

}  // namespace tarvo::harness
