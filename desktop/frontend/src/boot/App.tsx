import { ActivityWindow } from '../cua-activity/ActivityWindow';
import { I18nProvider } from '../i18n/I18nProvider';
import { MainShell } from '../shell/MainShell';
import { MemoryQaPage } from '../shell/MemoryQaPage';
import { SpotlightWindow } from '../spotlight/SpotlightWindow';
import { ThemeProvider } from '../theme/ThemeProvider';
import { UpdateNotice } from '../update/UpdateNotice';
import { conversationParam, initialTab, type PagePlan } from './windowKind';

function KindContent({ plan, search }: { plan: PagePlan; search: string }) {
  switch (plan.kind) {
    case 'spotlight':
      return <SpotlightWindow />;
    case 'cua-pip':
      return <ActivityWindow />;
    case 'memory-qa':
      return <MemoryQaPage conversationId={conversationParam(search)} />;
    case 'main':
      return <MainShell initialTab={initialTab(search)} />;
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
