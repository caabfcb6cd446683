// The read of the semantic search's copy once someone is signed in; see
// semantic_index_load.hpp.

#include "desktop/background/semantic_index_load.hpp"

#include "account/session.hpp"
#include "common/logging/logging.hpp"
#include "desktop/startup/log_target.hpp"
#include "search/semantic/embedding_config.hpp"
#include "search/semantic/embedding_store.hpp"
#include "search/semantic/semantic_index.hpp"
#include "store/connection.hpp"

#include <filesystem>
#include <string>
#include <utility>

namespace tarvo::desktop {
namespace {

constexpr std::string_view kThreadName = "tarvo-vectors";

// Whether the copy was read; the reason it was not is logged.
bool read_vectors(const SharedStore& store) {
  const std::optional<search::EmbeddingModelChoice> choice = search::embedding_model_choice();
  if (!choice) return false;
  const auto failed = [](std::string_view message) {
    common::logger(kLogTarget)->warn("semantic index not read after sign-in error={}", message);
    return false;
  };
  std::filesystem::path db_path;
  {
    auto guard = store.lock();
    if (!guard) return failed(guard.error().message());
    db_path = (*guard)->path;
    if (auto relabelled = search::migrate_embedding_model((*guard)->connection, choice->model); !relabelled) {
      return failed(relabelled.error().message());
    }
  }
  // A connection of its own names the database the way a question's does.
  auto reader = store::repo_open_connection(db_path, true);
  if (!reader) return failed(reader.error().message());
  if (auto read = search::read_semantic_index(reader->connection, choice->model, choice->dimensions); !read) {
    return failed(read.error().message());
  }
  return true;
}

}  // namespace

SemanticIndexLoad::~SemanticIndexLoad() { wait(); }

void SemanticIndexLoad::start(const SharedStore& store) {
  if (!account::account_session_verified()) return;
  std::lock_guard lock(mutex_);
  if (reading_ || read_) return;
  // The thread before has ended its work: only its return is left to join.
  if (thread_) thread_->join();
  reading_ = true;
  auto thread = common::spawn_thread_beside(std::string(kThreadName), [this, store](std::stop_token) {
    const bool read = read_vectors(store);
    std::lock_guard ended(mutex_);
    reading_ = false;
    read_ = read;
  });
  if (!thread) {
    reading_ = false;
    common::logger(kLogTarget)->warn("semantic index not read after sign-in error={}", thread.error());
    return;
  }
  thread_ = std::move(*thread);
}

void SemanticIndexLoad::wait() {
  std::optional<common::NamedThread> thread;
  {
    std::lock_guard lock(mutex_);
    thread = std::move(thread_);
    thread_.reset();
  }
  if (thread) thread->join();
}

}  // namespace tarvo::desktop
