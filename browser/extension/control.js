// Which tabs the automation holds, and for which session: "agent" for the
// tabs it opened (closed when the session stops) and "borrowed" for the
// user's tabs it was allowed to claim (handed back, never closed). A user
// tab may be claimed only once the user offered it (the toolbar button).

export function createControl() {
  const held = new Map();
  const offered = new Set();
  return {
    // The toolbar button on a tab offers it, a second press withdraws it.
    toggleOffer(tabId) {
      if (offered.has(tabId)) offered.delete(tabId);
      else offered.add(tabId);
      return offered.has(tabId);
    },
    isOffered: (tabId) => offered.has(tabId),
    hold(tabId, control, session) {
      held.set(tabId, { control, session, windowId: held.get(tabId)?.windowId ?? null });
    },
    setWindow(tabId, windowId) {
      const entry = held.get(tabId);
      if (entry) entry.windowId = windowId;
    },
    release(tabId) {
      held.delete(tabId);
      offered.delete(tabId);
    },
    of: (tabId) => held.get(tabId) ?? null,
    controlOf: (tabId) => held.get(tabId)?.control ?? "user",
    // The tabs of `session`, or all of them.
    tabsOf(session) {
      return [...held.entries()].filter(([, entry]) => session === undefined || entry.session === session).map(([tabId, entry]) => ({ tabId, ...entry }));
    },
    // A window the session already opened for its work.
    windowOf(session) {
      for (const entry of held.values()) if (entry.session === session && entry.control === "agent" && entry.windowId !== null) return entry.windowId;
      return null;
    },
  };
}
