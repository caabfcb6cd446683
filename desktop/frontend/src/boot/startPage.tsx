import { StrictMode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { App } from './App';
import { planPage } from './windowKind';

// Decides the window kind from the page address, marks the document for the
// kinds that have their own look, and renders into `rootElement`.
export function startPage(search: string, rootElement: HTMLElement): Root {
  const plan = planPage(search);
  if (plan.dataWindow) document.documentElement.setAttribute('data-window', plan.dataWindow);
  const root = createRoot(rootElement);
  root.render(
    <StrictMode>
      <App plan={plan} search={search} />
    </StrictMode>,
  );
  return root;
}
