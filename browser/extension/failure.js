// Failures of the extension's methods, carried back as data: the answer's
// result holds "code" (and whatever the caller needs to decide what to do
// next), its error the sentence for the model.

export class BrowserFailure extends Error {
  constructor(code, message, details = {}) {
    super(message);
    this.code = code;
    this.details = details;
  }
}

export function fail(code, message, details) {
  throw new BrowserFailure(code, message, details);
}

// The failure a thrown value stands for. Chromium's own API errors arrive
// as plain Errors: their text is kept and they are classed as the browser's.
export function failureOf(error) {
  if (error instanceof BrowserFailure) return error;
  const message = error && typeof error.message === "string" ? error.message : String(error);
  return new BrowserFailure("browser_error", message);
}
