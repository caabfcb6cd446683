import { cleanup, configure } from '@testing-library/react';
import { afterEach } from 'vitest';

// Lazily loaded chunks (the settings page, the renderer with its math
// typesetter) are transformed on first import, which on a busy machine takes
// well over the library's one second.
configure({ asyncUtilTimeout: 10_000 });

afterEach(() => {
  if (typeof window === 'undefined') return;
  cleanup();
  delete window.__TARVO__;
  window.localStorage.clear();
  document.documentElement.removeAttribute('data-theme');
  document.documentElement.removeAttribute('lang');
});
