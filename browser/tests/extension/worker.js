// The tests' stand-in for the Tarvo browser extension: it connects to the
// browser host and answers ping, hello and list_tabs. A request whose params
// hold "delay_ms" is answered that much later, one with "fail" fails with
// that text, and one with "silent" is never answered. It remembers the
// methods it was sent ("browser.seen" lists them), and "browser.set_ping"
// changes the protocol version its ping answers with.

const port = chrome.runtime.connectNative("com.tarvo.browser");
const seen = [];
let pingProtocol = "2.0";

async function answer(request) {
  const params = request.params && typeof request.params === "object" ? request.params : {};
  if (request.method !== "browser.seen") seen.push(request.method);
  if (params.silent) return null;
  if (params.delay_ms) await new Promise((resolve) => setTimeout(resolve, params.delay_ms));
  if (params.fail) return { id: request.id, ok: false, result: { code: "test_failure" }, error: String(params.fail) };
  switch (request.method) {
    case "browser.ping":
      return { id: request.id, ok: true, result: { protocol_version: pingProtocol } };
    case "browser.set_ping":
      pingProtocol = String(params.protocol);
      return { id: request.id, ok: true, result: {} };
    case "browser.seen":
      return { id: request.id, ok: true, result: { methods: seen } };
    case "browser.hello":
      return { id: request.id, ok: true, result: { extension: "tarvo-test", version: chrome.runtime.getManifest().version } };
    case "browser.list_tabs": {
      const tabs = await chrome.tabs.query({});
      return { id: request.id, ok: true, result: { tabs: tabs.map((tab) => ({ id: String(tab.id), provider: "chrome", control: "none", url: tab.url })) } };
    }
    case "browser.cancel":
      return { id: request.id, ok: true, result: null };
    case "tab.screenshot":
      return { id: request.id, ok: true, result: { data_url: "data:image/png;base64,iVBORw0KGgo=" } };
    case "tab.upload":
      return { id: request.id, ok: true, result: { files: params.files } };
    case "browser.stop_session":
    case "browser.suspend_session":
    case "browser.set_preferences":
      return { id: request.id, ok: true, result: { session: params.session_id } };
    default:
      return { id: request.id, ok: false, result: { code: "unknown_method" }, error: `unknown browser method ${request.method}` };
  }
}

port.onMessage.addListener((request) => {
  answer(request).then((response) => {
    if (response) port.postMessage(response);
  });
});
