import { I18nProvider } from '../i18n/I18nProvider';
import { SpotlightWindow } from '../spotlight/SpotlightWindow';
import { ThemeProvider } from '../theme/ThemeProvider';
import { UpdateNotice } from '../update/UpdateNotice';
import { deferred } from './deferred';
import { conversationParam, initialTab, type PagePlan } from './windowKind';

// The spotlight opens with the program and comes first; the other kinds load
// their own chunk as they render.
const ActivityWindow = deferred(() => import('../cua-activity/ActivityWindow').then((part) => part.ActivityWindow));
const MainShell = deferred(() => import('../shell/MainShell').then((part) => part.MainShell));
const MemoryQaPage = deferred(() => import('../shell/MemoryQaPage').then((part) => part.MemoryQaPage));

function KindContent({ plan, search }: { plan: PagePlan; search: string }) {
  switch (plan.kind) {
    case 'spotlight':
      return <SpotlightWindow />;
    case 'cua-pip':
      return <ActivityWindow.Component />;
    case 'memory-qa':
      return <MemoryQaPage.Component conversationId={conversationParam(search)} />;
    case 'main':
      return <MainShell.Component initialTab={initialTab(search)} />;
  }
}

export function App({ plan, search }: { plan: PagePlan; search: string }) {
  return (
    <ThemeProvider>
      <I18nProvider>
        <KindContent plan={plan} search={search} />
        {plan.showsUpdateNotice && <UpdateNotice />}
      </I18nProvider>
    </ThemeProvider>
  );
}
