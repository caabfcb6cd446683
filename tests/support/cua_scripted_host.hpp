#pragma once

// A computer-use authorization host that a test scripts: it answers
// approvals and confirmations from queues (allowing, confirming and
// declining as told), records every question and task event, and reports
// the stop of a token the test holds. It plays the user, not the code under
// test: everything it is handed went through the real request handling.

#include "cua/client/approvals/authorization_host.hpp"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

namespace tarvo::testing {

struct CuaHostRecord {
  std::vector<cua_client::CuaTaskEvent> events;
  std::vector<std::string> approvals;      // app ids asked about
  std::vector<std::string> confirmations;  // "<method>: <reason>"
  std::deque<bool> approve_answers;        // empty: allow
  std::deque<bool> confirm_answers;        // empty: confirm
  // Called while the user "decides", before the answer is given.
  std::function<void()> while_deciding;
};

class ScriptedCuaHost final : public cua_client::CuaAuthorizationHost {
 public:
  ScriptedCuaHost(std::shared_ptr<CuaHostRecord> record, std::stop_token stop)
      : record_(std::move(record)), stop_(std::move(stop)) {}

  bool confirm_action(std::string_view method, std::string_view reason) override {
    record_->confirmations.push_back(std::string(method) + ": " + std::string(reason));
    if (record_->while_deciding) record_->while_deciding();
    return take(record_->confirm_answers);
  }
  bool approve_app(const cua_client::AppInfo& app) override {
    record_->approvals.push_back(app.id);
    if (record_->while_deciding) record_->while_deciding();
    return take(record_->approve_answers);
  }
  bool is_stopped() override { return stop_.stop_requested(); }
  void emit_task_event(const cua_client::CuaTaskEvent& event) override { record_->events.push_back(event); }

 private:
  static bool take(std::deque<bool>& answers) {
    if (answers.empty()) return true;
    const bool answer = answers.front();
    answers.pop_front();
    return answer;
  }

  std::shared_ptr<CuaHostRecord> record_;
  std::stop_token stop_;
};

inline cua_client::CuaHostHandle scripted_cua_host(std::shared_ptr<CuaHostRecord> record, std::stop_token stop) {
  return cua_client::share_cua_host(std::make_unique<ScriptedCuaHost>(std::move(record), std::move(stop)));
}

}  // namespace tarvo::testing
