// The activity panel's preview under Node, over a Chromium API object whose
// debugger answers as the tab's would: a held tab's viewport is shot small,
// a second request within the spacing gets the same picture without a
// capture, a capture that hangs fails with "timeout" within the request's
// timeout_ms, and a tab the automation does not hold is refused.

import assert from "node:assert/strict";
import { test } from "node:test";

import { createEnvironment, methodTable } from "../methods.js";
import { kPreviewWidth } from "../preview.js";

const listener = () => ({ addListener() {} });

function chromeWith(captureScreenshot) {
  const sent = [];
  const chrome = {
    tabs: { onRemoved: listener(), get: async (id) => ({ id, url: "http://127.0.0.1/", title: "Page", windowId: 1 }) },
    debugger: {
      onEvent: listener(),
      onDetach: listener(),
      attach: async () => {},
      sendCommand: async (_target, method, params) => {
        sent.push({ method, params });
        if (method === "Page.getLayoutMetrics") return { cssVisualViewport: { pageX: 0, pageY: 40, clientWidth: 1280, clientHeight: 720 } };
        if (method === "Page.captureScreenshot") return captureScreenshot(params);
        return {};
      },
    },
  };
  return { chrome, sent };
}

function previewContext(tabId, timeoutMs) {
  return { params: { tab_id: String(tabId), timeout_ms: timeoutMs, session_id: "s" }, remaining: () => 5000, race: (p) => p, checkpoint() {} };
}

test("a held tab's preview is a small JPEG, captured at most once per spacing", async () => {
  const { chrome, sent } = chromeWith(async () => ({ data: "SlBFRw==" }));
  const env = createEnvironment(chrome);
  const table = methodTable(env);
  env.control.hold(3, "agent", "s");
  const first = await table.preview(previewContext(3, 700));
  assert.deepEqual(first, { data_url: "data:image/jpeg;base64,SlBFRw==", tab_id: "3" });
  const shots = sent.filter((each) => each.method === "Page.captureScreenshot");
  assert.equal(shots.length, 1);
  assert.equal(shots[0].params.format, "jpeg");
  assert.deepEqual(shots[0].params.clip, { x: 0, y: 40, width: 1280, height: 720, scale: kPreviewWidth / 1280 });
  assert.deepEqual(await table.preview(previewContext(3, 700)), first);
  assert.equal(sent.filter((each) => each.method === "Page.captureScreenshot").length, 1, "the second comes from the kept picture");
});

test("a capture that hangs fails with timeout within timeout_ms, and a user's tab is refused", async () => {
  const { chrome } = chromeWith(() => new Promise(() => {}));
  const env = createEnvironment(chrome);
  const table = methodTable(env);
  env.control.hold(4, "agent", "s");
  const started = Date.now();
  await assert.rejects(table.preview(previewContext(4, 120)), (error) => error.code === "timeout");
  assert.ok(Date.now() - started < 1000, "answered near its timeout");
  await assert.rejects(table.preview(previewContext(9, 120)), (error) => error.code === "tab_not_claimed");
});
