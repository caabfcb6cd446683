// The extension's service worker: it opens the native-messaging connection
// to the Tarvo browser host and hands every request to the dispatcher. The
// open port keeps the worker alive; when the host goes away the worker
// connects again, so a restarted desktop program finds a host.

import { createDispatcher } from "./dispatch.js";
import { createEnvironment, methodTable } from "./methods.js";

const kHostName = "com.tarvo.browser";
const kReconnectMs = 2000;

const handlers = methodTable(createEnvironment(chrome));

function connect() {
  const port = chrome.runtime.connectNative(kHostName);
  const dispatch = createDispatcher({
    handlers,
    send(answer) {
      try {
        port.postMessage(answer);
      } catch {
        // The port closed while the request ran: nobody waits any more.
      }
    },
  });
  port.onMessage.addListener(dispatch);
  port.onDisconnect.addListener(() => setTimeout(connect, kReconnectMs));
}

connect();
