// The DevTools protocol on the tabs the automation holds, through
// chrome.debugger: one attachment per tab, made when first needed, with the
// Page domain on so that JavaScript dialogs are seen while they are open. A
// user who detaches the debugger (the infobar's Cancel) pauses the tab's
// input until resume_tab. Where the Runtime domain is on, the extension's
// own script worlds in each frame are known by the frame the browser names.

const kProtocolVersion = "1.3";

export function createDevtools(chrome) {
  const attached = new Map();
  const dialogs = new Map();
  const dialogWaiters = new Map();
  const pausedByUser = new Set();
  const eventWaiters = new Set();
  // "<tab>/<session>" to the extension's own isolated worlds there: the
  // protocol's frame id to the world's execution context.
  const worlds = new Map();
  const ownOrigin = `chrome-extension://${chrome.runtime?.id ?? ""}`;
  const worldKey = (tabId, sessionId) => `${tabId}/${sessionId ?? ""}`;

  function trackWorlds(tabId, sessionId, method, params) {
    const key = worldKey(tabId, sessionId);
    if (method === "Runtime.executionContextCreated") {
      const { context } = params;
      if (!worlds.has(key) || context.origin !== ownOrigin || context.auxData?.type !== "isolated") return;
      worlds.get(key).set(context.auxData.frameId, context.id);
    } else if (method === "Runtime.executionContextDestroyed") {
      const known = worlds.get(key);
      for (const [frame, id] of known ?? []) if (id === params.executionContextId) known.delete(frame);
    } else if (method === "Runtime.executionContextsCleared") {
      worlds.get(key)?.clear();
    } else if (method === "Target.detachedFromTarget") {
      worlds.delete(worldKey(tabId, params.sessionId));
    }
  }

  chrome.debugger.onEvent.addListener((source, method, params) => {
    if (source.tabId === undefined) return;
    trackWorlds(source.tabId, source.sessionId, method, params);
    for (const waiter of eventWaiters) {
      if (waiter.tabId === source.tabId && waiter.method === method && waiter.sessionId === source.sessionId) waiter.seen(params);
    }
    // The rest concerns the tab's own session, not a frame's.
    if (source.sessionId !== undefined) return;
    if (method === "Page.javascriptDialogOpening") {
      dialogs.set(source.tabId, { type: params.type, message: params.message, default_prompt: params.defaultPrompt ?? "" });
      for (const wake of dialogWaiters.get(source.tabId) ?? []) wake();
      dialogWaiters.delete(source.tabId);
    } else if (method === "Page.javascriptDialogClosed") {
      dialogs.delete(source.tabId);
    }
  });
  chrome.debugger.onDetach.addListener((source, reason) => {
    attached.delete(source.tabId);
    dialogs.delete(source.tabId);
    for (const key of [...worlds.keys()]) if (key.startsWith(`${source.tabId}/`)) worlds.delete(key);
    if (reason === "canceled_by_user") pausedByUser.add(source.tabId);
  });

  async function attach(tabId) {
    if (!attached.has(tabId)) {
      const attaching = (async () => {
        await chrome.debugger.attach({ tabId }, kProtocolVersion);
        await chrome.debugger.sendCommand({ tabId }, "Page.enable");
      })();
      attached.set(tabId, attaching);
      try {
        await attaching;
      } catch (error) {
        attached.delete(tabId);
        throw error;
      }
    }
    await attached.get(tabId);
  }

  // A command in the tab's own session, or in the session of one of its
  // frames of another process (`sessionId`, from frameSessions).
  async function send(tabId, method, params = {}, sessionId = undefined) {
    await attach(tabId);
    return chrome.debugger.sendCommand(sessionId === undefined ? { tabId } : { tabId, sessionId }, method, params);
  }

  // The sessions of the frames of other processes directly below the tab's
  // session or below the frame session `sessionId`: Chromium attaches to
  // each and names it before it answers the command that asks for them.
  async function frameSessions(tabId, sessionId = undefined) {
    const found = [];
    const waiter = {
      tabId,
      method: "Target.attachedToTarget",
      sessionId,
      seen: (params) => {
        if (params.targetInfo && params.targetInfo.type === "iframe") {
          found.push({ sessionId: params.sessionId, targetId: params.targetInfo.targetId, url: params.targetInfo.url });
        }
      },
    };
    eventWaiters.add(waiter);
    try {
      await send(tabId, "Target.setAutoAttach", { autoAttach: true, waitForDebuggerOnStart: false, flatten: true }, sessionId);
    } finally {
      eventWaiters.delete(waiter);
    }
    return found;
  }

  // The extension's own isolated worlds in the session's frames, by the
  // protocol's frame id. Chromium names every world that exists before it
  // answers Runtime.enable, and each new one as it is made.
  async function isolatedWorlds(tabId, sessionId = undefined) {
    const key = worldKey(tabId, sessionId);
    if (!worlds.has(key)) {
      worlds.set(key, new Map());
      try {
        await send(tabId, "Runtime.enable", {}, sessionId);
      } catch (error) {
        worlds.delete(key);
        throw error;
      }
    }
    return worlds.get(key);
  }

  return {
    attach,
    send,
    frameSessions,
    isolatedWorlds,
    // Ends the frame sessions frameSessions made, all of them at once.
    async endFrameSessions(tabId) {
      await send(tabId, "Target.setAutoAttach", { autoAttach: false, waitForDebuggerOnStart: false, flatten: true });
    },
    async detach(tabId) {
      if (!attached.has(tabId)) return;
      attached.delete(tabId);
      dialogs.delete(tabId);
      for (const key of [...worlds.keys()]) if (key.startsWith(`${tabId}/`)) worlds.delete(key);
      try {
        await chrome.debugger.detach({ tabId });
      } catch {
        // Already gone with its tab.
      }
    },
    dialog: (tabId) => dialogs.get(tabId) ?? null,
    // Settles when a dialog opens in the tab (input that opens one never
    // gets its own answer until the dialog is handled).
    dialogOpened(tabId) {
      return new Promise((resolve) => {
        if (dialogs.has(tabId)) return resolve(dialogs.get(tabId));
        const list = dialogWaiters.get(tabId) ?? [];
        list.push(() => resolve(dialogs.get(tabId)));
        dialogWaiters.set(tabId, list);
      });
    },
    // The next event `method` of the tab, listened for from now on:
    // `event` settles with its params; `stop()` ends the listening.
    listen(tabId, method) {
      let seen;
      const event = new Promise((resolve) => (seen = resolve));
      const waiter = { tabId, method, sessionId: undefined, seen: (params) => { eventWaiters.delete(waiter); seen(params); } };
      eventWaiters.add(waiter);
      return { event, stop: () => eventWaiters.delete(waiter) };
    },
    pausedByUser: (tabId) => pausedByUser.has(tabId),
    resume: (tabId) => pausedByUser.delete(tabId),
  };
}
