// tarvo_journal_request_child: the process a journal test kills in the
// middle of a paid image request.
//
//   tarvo_journal_request_child CONNECT_TO CA_FILE CREDENTIALS ROUTE
//
// CONNECT_TO and CA_FILE point the transport at the test's stand-in backend,
// CREDENTIALS is the folder of the file credential store the test saved its
// session in, and ROUTE is the Images API route below the base URL. The
// journal is found through XDG_DATA_HOME, inherited from the test.
//
// The program restores the session, is admitted to the image journal row,
// sends the signed request and waits for its answer, which the stand-in holds
// until the test has killed this process. Any exit is a failure: 2 for bad
// arguments or set-up, 3 when the admission is refused, 4 when the worker
// came back at all.
//
// It is a program of its own rather than a fork of the test process because
// a forked copy of a threaded process may inherit a lock that some other
// thread of the test held at the moment of the fork, and then never send.

#include "account/backend_url.hpp"
#include "account/http_transport.hpp"
#include "account/journal/admission.hpp"
#include "account/journal/images_worker.hpp"
#include "account/journal/journal_store.hpp"
#include "account/session.hpp"
#include "account/signing.hpp"
#include "common/concurrency/channel.hpp"
#include "common/config_env.hpp"
#include "platform/credentials/credentials.hpp"

#include <signal.h>
#include <sys/prctl.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace {

using namespace tarvo::account;

int fail(int code, const std::string& why) {
  std::fprintf(stderr, "tarvo_journal_request_child: %s\n", why.c_str());
  return code;
}

// The saved session comes back unverified until "/auth/me" answers; the test
// verified this one before saving it, as the running program would have.
tl::expected<std::string, std::string> restore_verified_session() {
  if (auto loaded = load_saved_session(); !loaded) return tl::unexpected(loaded.error());
  auto state = account_state().lock();
  if (!state) return tl::unexpected(std::string(kAccountLockUnavailable));
  std::optional<AccountSession>& session = **state;
  if (!session) return tl::unexpected(std::string("no saved session"));
  session->email_verified = true;
  return session->token;
}

}  // namespace

int main(int argc, char** argv) {
  // The test kills this process itself; should the test die first, so does
  // this process.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (argc != 5) return fail(2, "expected CONNECT_TO CA_FILE CREDENTIALS ROUTE");
  tarvo::common::ConfigEnv::seed_from_environment();
  set_test_transport(TestTransport{argv[1], argv[2]});
  tarvo::platform::set_credential_store(tarvo::platform::make_file_credential_store(argv[3]));
  const std::string route = argv[4];

  auto token = restore_verified_session();
  if (!token) return fail(2, "cannot restore the session: " + token.error());
  auto base_url = resolve_backend_base_url();
  if (!base_url) return fail(2, base_url.error());

  auto ticket = send_managed_request_journaled(kJournalScopeImageGeneration, kUnresolvedImageDispatchKey, *token);
  if (!ticket) return fail(3, "not admitted: " + ticket.error());
  auto shared = std::make_shared<const JournalTicket>(std::move(*ticket));

  auto request = build_managed_request(HttpRequest{
      .method = "POST",
      .url = *base_url + route,
      .headers = {{"Content-Type", "application/json"},
                  {"Idempotency-Key", shared->request_key()},
                  {"Authorization", "Bearer " + *token}},
      .body = R"({"model":"tarvo-image","prompt":"a lighthouse"})"});
  if (!request) return fail(2, "cannot sign the request: " + request.error());

  auto [reply, results] = tarvo::common::bounded_channel<ImagesResult>(1);
  record_model_request_outcome(ImagesRequestJob{
      std::move(*request), std::make_shared<const ImagesHttpClient>(ImagesHttpClient{std::chrono::seconds(60)}),
      shared, reply});
  return fail(4, "the held answer came back before the process was killed");
}
