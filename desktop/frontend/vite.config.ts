import { configDefaults, defineConfig } from 'vitest/config';

// Pages are served from the program's own origin under "/", and the entry
// page must stay free of inline script and style so that the page's own
// content-security hashes stay empty.
export default defineConfig({
  base: '/',
  build: {
    target: 'es2022',
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    reportCompressedSize: false,
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
    // e2e/ holds the WebKit checks, run by Node's own test runner.
    exclude: [...configDefaults.exclude, 'e2e/**'],
    restoreMocks: true,
    // Above the waits of src/test/setup.ts, so a slow wait fails as itself.
    testTimeout: 20_000,
    setupFiles: ['src/test/setup.ts'],
  },
});
