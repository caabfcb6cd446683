// Local storage that never stops a view: a read that fails gives null and a
// write that fails is dropped.

export const kLocaleKey = 'tarvo.locale';
export const kThemeKey = 'tarvo.theme';
export const kWorkspaceKey = 'tarvo.workspace.v1';

export function readStored(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStored(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // A full or refused storage leaves the in-page state as the only copy.
  }
}

// Whether a storage notification from another window concerns `key`; one
// that names no key is what clearing the storage sends.
export function storageEventConcerns(event: StorageEvent, key: string): boolean {
  return event.key === null || event.key === key;
}
