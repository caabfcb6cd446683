// The signals of a change of the signed-in account: the window event one
// view raises for the others of its window, and the program's shell event.

export const kAccountChangedWindowEvent = 'tarvo-account-changed';
export const kAccountStateChangedEvent = 'tarvo://account-state-changed';
