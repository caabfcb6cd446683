// The text a failed command shows in the error alert: the desktop program
// rejects with its own failure text, the bridge with an Error.

export function failureText(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}
