// The dispatcher fed requests as the host relays them, without a browser:
// one answer per request with its id, failures as data, deadlines and
// cancellation stopping a handler before its next step.

import assert from "node:assert/strict";
import { test } from "node:test";

import { createDispatcher } from "../dispatch.js";
import { fail } from "../failure.js";

// A dispatcher over `handlers` and the answers it sent, with a way to wait
// for the n-th answer.
function harness(handlers) {
  const answers = [];
  const waiters = [];
  const dispatch = createDispatcher({
    handlers,
    send(answer) {
      answers.push(answer);
      for (const waiter of waiters.splice(0)) waiter();
    },
  });
  const answered = async (count) => {
    while (answers.length < count) await new Promise((resolve) => waiters.push(resolve));
    return answers;
  };
  return { dispatch, answers, answered };
}

function gate() {
  let open;
  const opened = new Promise((resolve) => (open = resolve));
  return { opened, open };
}

test("each request gets one answer with its own id, in the order the handlers finish", async () => {
  const slow = gate();
  const { dispatch, answered } = harness({
    "tab.slow": async () => {
      await slow.opened;
      return { which: "slow" };
    },
    "tab.fast": async () => ({ which: "fast" }),
  });
  dispatch({ id: "a", method: "tab.slow", params: {} });
  dispatch({ id: "b", method: "tab.fast", params: {} });
  const first = await answered(1);
  assert.deepEqual(first[0], { id: "b", ok: true, result: { which: "fast" }, error: null });
  slow.open();
  const both = await answered(2);
  assert.deepEqual(both[1], { id: "a", ok: true, result: { which: "slow" }, error: null });
});

test("failures come back as data with a code", async () => {
  const cases = [
    { handler: () => fail("tab_not_claimed", "claim it first", { tab_id: "4" }), result: { code: "tab_not_claimed", tab_id: "4" }, error: "claim it first" },
    { handler: () => { throw new Error("No tab with id: 9."); }, result: { code: "browser_error" }, error: "No tab with id: 9." },
    { handler: async () => Promise.reject(new TypeError("x is undefined")), result: { code: "browser_error" }, error: "x is undefined" },
    { handler: async () => undefined, ok: true, result: null },
  ];
  for (const [index, each] of cases.entries()) {
    const { dispatch, answered } = harness({ "tab.act": each.handler });
    dispatch({ id: `r${index}`, method: "tab.act", params: {} });
    const [answer] = await answered(1);
    assert.equal(answer.id, `r${index}`);
    assert.equal(answer.ok, each.ok ?? false);
    assert.deepEqual(answer.result, each.result);
    if (!each.ok) assert.equal(answer.error, each.error);
  }
});

test("an unknown method fails with its name; a message without an id is not answered", async () => {
  const { dispatch, answers, answered } = harness({});
  dispatch({ method: "browser.ping" });
  dispatch(null);
  dispatch({ id: "u", method: "browser.suspend_session", params: { session_id: "s" } });
  const [answer] = await answered(1);
  assert.deepEqual(answer, { id: "u", ok: false, result: { code: "unknown_method" }, error: "unknown browser method browser.suspend_session" });
  assert.equal(answers.length, 1);
});

test("params that are not an object reach the handler as an empty object", async () => {
  const seen = [];
  const { dispatch, answered } = harness({ "tab.echo": async (context) => seen.push(context.params) });
  for (const params of [null, [1, 2], "text", undefined]) dispatch({ id: String(seen.length), method: "tab.echo", params });
  await answered(4);
  assert.deepEqual(seen, [{}, {}, {}, {}]);
});

test("a request already past its deadline never runs its handler", async () => {
  let ran = false;
  const { dispatch, answered } = harness({ "tab.click": async () => { ran = true; } });
  dispatch({ id: "late", method: "tab.click", params: {}, deadline_ms: Date.now() - 1 });
  const [answer] = await answered(1);
  assert.equal(answer.ok, false);
  assert.equal(answer.result.code, "deadline_exceeded");
  assert.equal(ran, false);
});

test("a deadline that passes while the handler waits stops it before its next step", async () => {
  let acted = false;
  const resumed = gate();
  const { dispatch, answered } = harness({
    "tab.click": async (context) => {
      try {
        await context.sleep(60_000);
      } finally {
        resumed.open();
      }
      acted = true;
    },
  });
  dispatch({ id: "d", method: "tab.click", params: {}, deadline_ms: Date.now() + 50 });
  const [answer] = await answered(1);
  assert.equal(answer.result.code, "deadline_exceeded");
  assert.equal(answer.result.retryable, false);
  await resumed.opened;
  assert.equal(acted, false);
});

test("browser.cancel stops the named request, and is answered itself", async () => {
  const started = gate();
  const finished = gate();
  let afterWait = false;
  let checkpointPassed = false;
  const { dispatch, answered } = harness({
    "tab.wait": async (context) => {
      started.open();
      // A wait that ignores the signal still cannot act after it.
      await new Promise((resolve) => setTimeout(resolve, 30));
      afterWait = true;
      try {
        context.checkpoint();
        checkpointPassed = true;
      } finally {
        finished.open();
      }
    },
  });
  dispatch({ id: "w", method: "tab.wait", params: {} });
  await started.opened;
  dispatch({ id: "c", method: "browser.cancel", params: { request_id: "w", session_id: "s" } });
  const answers = await answered(2);
  const byId = Object.fromEntries(answers.map((answer) => [answer.id, answer]));
  assert.deepEqual(byId.c, { id: "c", ok: true, result: { cancelled: true }, error: null });
  assert.equal(byId.w.result.code, "cancelled");
  await finished.opened;
  assert.equal(afterWait, true);
  assert.equal(checkpointPassed, false);

  dispatch({ id: "c2", method: "browser.cancel", params: { request_id: "gone" } });
  const again = await answered(3);
  assert.deepEqual(again[2].result, { cancelled: false });
});

test("a request of another protocol is refused with protocol_mismatch; 2.0 and none are served", async () => {
  const { dispatch, answered } = harness({ "browser.ping": async () => ({ protocol_version: "2.0" }) });
  dispatch({ id: "old", method: "browser.ping", params: {}, protocol_version: "1.0" });
  dispatch({ id: "now", method: "browser.ping", params: {}, protocol_version: "2.0" });
  dispatch({ id: "bare", method: "browser.ping", params: {} });
  const answers = Object.fromEntries((await answered(3)).map((answer) => [answer.id, answer]));
  assert.equal(answers.old.ok, false);
  assert.equal(answers.old.result.code, "protocol_mismatch");
  assert.equal(answers.now.ok, true);
  assert.equal(answers.bare.ok, true);
});
