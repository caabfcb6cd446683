// The extension's dispatcher: one answer for every request the host relays,
// with the request's own id, from the handler its method names. Deadlines and
// "browser.cancel" abort the handler's signal; a handler that was aborted is
// answered with the reason and never acts afterwards (handlers check the
// signal before every step that the page can see).

import { BrowserFailure, failureOf } from "./failure.js";

export const kProtocolVersion = "2.0";

function answerOk(id, result) {
  return { id, ok: true, result: result === undefined ? null : result, error: null };
}

function answerFailed(id, failure) {
  return { id, ok: false, result: { code: failure.code, ...failure.details }, error: failure.message };
}

// What a handler gets besides its params: the request's signal and the
// helpers that respect it.
function requestContext(request, controller, now) {
  const signal = controller.signal;
  const context = {
    request,
    params: request.params,
    signal,
    deadline: request.deadline_ms > 0 ? request.deadline_ms : Infinity,
    remaining: () => Math.max(0, context.deadline - now()),
    // Throws the abort's failure once the request is cancelled or late.
    checkpoint() {
      if (signal.aborted) throw signal.reason;
    },
    // Waits `ms`, or less when the request is aborted first (then throws).
    sleep(ms) {
      return new Promise((resolve, reject) => {
        if (signal.aborted) return reject(signal.reason);
        const timer = setTimeout(() => {
          signal.removeEventListener("abort", onAbort);
          resolve();
        }, ms);
        const onAbort = () => {
          clearTimeout(timer);
          reject(signal.reason);
        };
        signal.addEventListener("abort", onAbort, { once: true });
      });
    },
    // `promise`, unless the request is aborted before it settles.
    race(promise) {
      return Promise.race([
        promise,
        new Promise((_, reject) => {
          if (signal.aborted) return reject(signal.reason);
          signal.addEventListener("abort", () => reject(signal.reason), { once: true });
        }),
      ]);
    },
  };
  return context;
}

// `handlers` maps a method name to an async function of the context;
// `send` posts one answer. Returns the function that takes each request.
export function createDispatcher({ handlers, send, now = Date.now }) {
  const running = new Map();

  function cancel(requestId) {
    const entry = running.get(requestId);
    if (!entry) return false;
    entry.abort(new BrowserFailure("cancelled", `browser request ${requestId} was cancelled`));
    return true;
  }

  async function run(request) {
    const controller = new AbortController();
    const abort = (reason) => {
      if (!controller.signal.aborted) controller.abort(reason);
    };
    running.set(request.id, { abort });
    let timer = null;
    if (request.deadline_ms > 0) {
      const late = new BrowserFailure("deadline_exceeded", `browser request ${request.method} passed its deadline`, {
        retryable: false,
      });
      const left = request.deadline_ms - now();
      if (left <= 0) abort(late);
      else timer = setTimeout(() => abort(late), left);
    }
    const context = requestContext(request, controller, now);
    try {
      context.checkpoint();
      const result = await context.race(Promise.resolve().then(() => handlers[request.method](context)));
      context.checkpoint();
      return answerOk(request.id, result);
    } catch (error) {
      return answerFailed(request.id, failureOf(controller.signal.aborted ? controller.signal.reason : error));
    } finally {
      if (timer !== null) clearTimeout(timer);
      running.delete(request.id);
    }
  }

  return function dispatch(message) {
    if (!message || typeof message !== "object" || typeof message.id !== "string") return;
    const request = {
      id: message.id,
      method: typeof message.method === "string" ? message.method : "",
      params: message.params && typeof message.params === "object" && !Array.isArray(message.params) ? message.params : {},
      deadline_ms: typeof message.deadline_ms === "number" ? message.deadline_ms : 0,
    };
    if (request.method === "browser.cancel") {
      const cancelled = cancel(String(request.params.request_id ?? ""));
      send(answerOk(request.id, { cancelled }));
      return;
    }
    // A desktop program of another protocol is told so, whatever it asks (a cancellation is always
    // honoured: it only ever stops work).
    if (typeof message.protocol_version === "string" && message.protocol_version !== kProtocolVersion) {
      send(
        answerFailed(
          request.id,
          new BrowserFailure("protocol_mismatch", `browser protocol ${message.protocol_version} is not this extension's ${kProtocolVersion}`, {
            protocol_version: kProtocolVersion,
          }),
        ),
      );
      return;
    }
    if (!Object.hasOwn(handlers, request.method)) {
      send(answerFailed(request.id, new BrowserFailure("unknown_method", `unknown browser method ${request.method}`)));
      return;
    }
    run(request).then(send);
  };
}
