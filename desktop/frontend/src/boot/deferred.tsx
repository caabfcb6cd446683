// Parts of a page that its first paint does not show, loaded from their own
// chunk when first rendered or when preloaded. Once loaded, a part renders
// at once like any other component; before that it shows nothing until its
// chunk arrives.
import { lazy, Suspense, useState, type ComponentType } from 'react';

export interface DeferredPart<P extends object> {
  Component: ComponentType<P>;
  // Starts loading the chunk, if not yet; settles once it is loaded.
  preload: () => Promise<void>;
  // Whether the chunk is loaded, so that the part renders at once.
  ready: () => boolean;
}

export function deferred<P extends object>(load: () => Promise<ComponentType<P>>): DeferredPart<P> {
  let loaded: ComponentType<P> | null = null;
  let loading: Promise<ComponentType<P>> | null = null;
  const start = () => {
    loading ??= load().then(
      (component) => (loaded = component),
      (failure: unknown) => {
        // The next load tries again.
        loading = null;
        throw failure;
      },
    );
    return loading;
  };
  const Waited = lazy(() => start().then((component) => ({ default: component })));
  // Before its chunk is there the part waits under the boundary, where it
  // has not been mounted yet; after, it renders straight away.
  function Loaded(props: P) {
    const Part = loaded ?? Waited;
    return <Part {...props} />;
  }
  // Always inside its own boundary, so that the tree keeps its shape once
  // the chunk is there and a part that waits hides nothing else.
  function Deferred(props: P) {
    return (
      <Suspense fallback={null}>
        <Loaded {...props} />
      </Suspense>
    );
  }
  return {
    Component: Deferred,
    preload: () => start().then(() => undefined),
    ready: () => loaded !== null,
  };
}

// Whether `open` has been true at any render so far: a dialog that loads on
// its first opening stays rendered after it closes, as it did before.
export function useOpenedOnce(open: boolean): boolean {
  const [opened, setOpened] = useState(open);
  if (open && !opened) setOpened(true);
  return opened || open;
}
