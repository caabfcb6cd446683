// The browser set-up block shared by the access dialogs, the Connections tab
// and the welcome flow: one entry per browser with its extension state, the
// default browser, and the steps for a development build.
import { useRef, useState } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import type { Locale } from '../i18n/translate';
import type {
  BrowserEntry,
  BrowserId,
  BrowserStatus,
  ExtensionState,
  PreferredBrowser,
} from '../services/accessServices';
import { services as defaultServices, type Services } from '../services/services';
import { failureText, shownFailureText } from '../workspace/failureText';
import { browserEntries } from './accessRules';
import { Disclosure } from '../shell/Disclosure';

export type BrowserSetupServices = Pick<
  Services,
  'browserOpenExtensionSetup' | 'browserSetDefault' | 'openPath'
>;

export const kBrowserDownloadPages: Record<BrowserId, string> = {
  chrome: 'https://www.google.com/chrome/',
  edge: 'https://www.microsoft.com/edge/download',
};
export const kBrowserGuidePage = 'https://tarvo.app/guide/browser-extension';

type Text = Record<Locale, string>;

const kStateTexts: Record<ExtensionState, Text> = {
  connected: { en: 'Connected', zh: '已连接' },
  enabled: { en: 'Installed, not connected', zh: '已安装，未连接' },
  disabled: { en: 'Extension disabled', zh: '扩展已停用' },
  installed: { en: 'Installed, not connected', zh: '已安装，未连接' },
  not_installed: { en: 'Extension not installed', zh: '扩展未安装' },
  unknown: { en: 'Extension status unknown', zh: '扩展状态未知' },
};

// An unpacked extension is loaded from the folder beside the program.
const kLoadFrom: Text = { en: 'Extension not installed — Load it from ', zh: '扩展未安装 — 请从此文件夹加载：' };

const kDiagnosticTexts: Record<string, Text> = {
  registered_host_mismatch: {
    en: "This browser's registered Tarvo host path differs from this build. This does not prove a connection to another instance; verify the host and build before reconnecting.",
    zh: '此浏览器登记的 Tarvo 主机路径与当前版本不同。这并不证明已连接到其他实例；重新连接前请核对主机和版本。',
  },
  isolated_runtime: {
    en: "This instance uses a separate browser connection directory. The extension's connected indicator does not confirm a connection to this instance; verify the host's connection configuration.",
    zh: '此实例使用单独的浏览器连接目录。扩展显示的已连接并不确认连接到此实例；请核对主机的连接配置。',
  },
};

const kTexts = {
  checking: { en: 'Checking the browsers on this computer and their extensions…', zh: '正在检测本机的浏览器和扩展…' },
  intro: {
    en: 'Detect installed browsers and Tarvo extensions. An installed extension may be disconnected while its browser is closed.',
    zh: '检测已安装的浏览器和 Tarvo 扩展。浏览器关闭时，已安装的扩展可能显示未连接。',
  },
  installed: { en: 'Browser installed', zh: '已安装浏览器' },
  notInstalled: { en: 'Browser not installed', zh: '未安装浏览器' },
  getBrowser: { en: 'Get browser', zh: '获取浏览器' },
  connect: { en: 'Install / connect', zh: '安装 / 连接' },
  load: { en: 'Open extensions page and copy folder', zh: '打开扩展页面并复制文件夹路径' },
  view: { en: 'View extension', zh: '查看扩展' },
  defaultBrowser: { en: 'Default browser', zh: '默认浏览器' },
  automatic: { en: 'Automatic', zh: '自动' },
  defaultHint: {
    en: 'A browser named in your task takes priority. Automatic uses the connected Chromium or Chrome first, then Edge; with several connected, name one in your task. Existing tabs stay in their original browser.',
    zh: '任务中指定的浏览器优先。自动会先使用已连接的 Chromium 或 Chrome，其次是 Edge；连接了多个时，请在任务中指明。已有标签页仍留在原浏览器中。',
  },
  waitingBefore: { en: 'Finish installing or enabling in ', zh: '请在 ' },
  waitingAfter: {
    en: ', and keep it running. Connection status refreshes automatically.',
    zh: ' 中完成安装或启用，并保持其运行。连接状态会自动刷新。',
  },
  devSteps: { en: 'Development build steps', zh: '开发版安装步骤' },
  step1: { en: 'Turn on Developer mode on the selected browser’s Extensions page.', zh: '在所选浏览器的扩展程序页面打开开发者模式。' },
  step2: { en: 'Choose Load unpacked and select the folder below.', zh: '选择“加载已解压的扩展程序”，然后选择下面的文件夹。' },
  step3: { en: 'Enable Tarvo and keep the browser running.', zh: '启用 Tarvo，并保持浏览器运行。' },
  copyPath: { en: 'Copy folder path', zh: '复制文件夹路径' },
  openFolder: { en: 'Open folder', zh: '打开文件夹' },
  guide: { en: 'Installation and connection guide', zh: '安装与连接指南' },
} satisfies Record<string, Text>;

// How the extension reaches each browser, as the last install left it.
const kInstallTexts: Record<string, { en: (name: string, path: string) => string; zh: (name: string, path: string) => string }> = {
  linked: {
    en: (name, path) => `Installed for every user of this computer: ${name} loads it through ${path} at its next start`,
    zh: (name, path) => `已为本机所有用户安装：${name} 下次启动时通过 ${path} 加载`,
  },
  record: {
    en: (name, path) => `${name} installs it from its store through the record ${path}`,
    zh: (name, path) => `${name} 会通过记录 ${path} 从其应用商店安装`,
  },
  load_folder: {
    en: (name, path) => `${name} cannot install an extension from a folder by itself: load ${path} on its extensions page`,
    zh: (name, path) => `${name} 无法自行从文件夹安装扩展：请在其扩展程序页面加载 ${path}`,
  },
};

// Automatic, then the browsers found on this computer under the names they
// have here (Chromium stands in for Chrome), and the stored choice even
// when its browser has gone.
function browserChoices(entries: BrowserEntry[], preferred: PreferredBrowser): Array<{ value: PreferredBrowser; label: Text | string }> {
  const choices: Array<{ value: PreferredBrowser; label: Text | string }> = [{ value: 'auto', label: kTexts.automatic }];
  for (const entry of entries) {
    if (entry.installed || entry.id === preferred) choices.push({ value: entry.id, label: entry.name });
  }
  return choices;
}

export interface BrowserSetupProps {
  status: BrowserStatus | null;
  // Why the status could not be read, when it could not.
  statusError?: string;
  onStatus: (status: BrowserStatus) => void;
  services?: BrowserSetupServices;
  compact?: boolean;
}

// The extension still has to be loaded into this browser from `path`.
function needsLoading(entry: BrowserEntry, path: string): boolean {
  const form = entry.extension_install?.form ?? 'load_folder';
  return entry.installed && !entry.connected && entry.extension_state === 'not_installed' && path !== '' && form === 'load_folder';
}

function entryLine(entry: BrowserEntry, locale: Locale, path: string): string {
  if (!entry.installed) return kTexts.notInstalled[locale];
  if (needsLoading(entry, path)) return `${kLoadFrom[locale]}${path}`;
  const parts = [kTexts.installed[locale], (kStateTexts[entry.extension_state] ?? kStateTexts.unknown)[locale]];
  const install = entry.extension_install ? kInstallTexts[entry.extension_install.form] : undefined;
  const inProfile = ['enabled', 'installed', 'disabled'].includes(entry.extension_state);
  if (install && !entry.connected && !inProfile) parts.push(install[locale](entry.name, entry.extension_install?.path ?? ''));
  if (entry.extension_version) parts.push(entry.extension_version);
  return parts.join(' · ');
}

export function BrowserSetup({
  status,
  statusError = '',
  onStatus,
  services = defaultServices,
  compact = false,
}: BrowserSetupProps) {
  const { locale } = useI18n();
  const text = (key: keyof typeof kTexts) => kTexts[key][locale];
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [waitingFor, setWaitingFor] = useState<string | null>(null);
  const running = useRef(false);

  // One action at a time; each starts with the previous failure cleared.
  const run = (action: () => Promise<void>) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    setError('');
    Promise.resolve()
      .then(action)
      .catch((failure: unknown) => setError(failureText(failure)))
      .finally(() => {
        running.current = false;
        setBusy(false);
      });
  };

  const openSetup = (entry: BrowserEntry, copy = '') =>
    run(async () => {
      // The folder goes to the clipboard first: the extensions page asks for
      // it. A refused clipboard still opens the page; the folder is shown.
      if (copy) await navigator.clipboard.writeText(copy).catch(() => undefined);
      const next = await services.browserOpenExtensionSetup(entry.id);
      onStatus(next);
      setWaitingFor(entry.name);
    });
  const openPage = (address: string) => run(() => services.openPath(address));
  const chooseDefault = (browser: PreferredBrowser) =>
    run(async () => onStatus(await services.browserSetDefault(browser)));
  const copyPath = (path: string) => run(() => navigator.clipboard.writeText(path));

  const shownError = shownFailureText(error || statusError, locale);
  if (!status) {
    return (
      <div className="browser-extension-setup">
        {statusError ? (
          <p role="alert" className="access-error">
            {shownError}
          </p>
        ) : (
          <p role="status">{text('checking')}</p>
        )}
      </div>
    );
  }

  const entries = browserEntries(status);
  const path = status.extension_path ?? '';
  const showDevSteps = !status.automatic_install_available && entries.some((entry) => entry.installed);

  return (
    <div className="browser-extension-setup" aria-busy={busy}>
      {!compact && <p className="browser-setup-intro">{text('intro')}</p>}
      <ul className="browser-installations">
        {entries.map((entry) => {
          const diagnostic = !entry.connected ? kDiagnosticTexts[entry.connection_diagnostic ?? ''] : undefined;
          return (
            <li key={entry.id} className="browser-installation" data-browser={entry.id}>
              <div className="browser-installation-text">
                <strong>{entry.name}</strong>
                {entry.program && <span className="browser-installation-program">{entry.program}</span>}
                <span>{entryLine(entry, locale, path)}</span>
                {diagnostic && <span className="browser-installation-diagnostic">{diagnostic[locale]}</span>}
              </div>
              {!entry.installed ? (
                <button type="button" disabled={busy} onClick={() => openPage(kBrowserDownloadPages[entry.id])}>
                  {text('getBrowser')}
                </button>
              ) : needsLoading(entry, path) ? (
                <button type="button" disabled={busy} onClick={() => openSetup(entry, path)}>
                  {text('load')}
                </button>
              ) : (
                <button type="button" disabled={busy} onClick={() => openSetup(entry)}>
                  {text(entry.connected ? 'view' : 'connect')}
                </button>
              )}
            </li>
          );
        })}
      </ul>
      <div className="browser-default">
        <label htmlFor="tarvo-default-browser">{text('defaultBrowser')}</label>
        <select
          id="tarvo-default-browser"
          value={status.preferred_browser ?? 'auto'}
          disabled={busy}
          onChange={(event) => chooseDefault(event.target.value as PreferredBrowser)}
        >
          {browserChoices(entries, status.preferred_browser ?? 'auto').map((choice) => (
            <option key={choice.value} value={choice.value}>
              {typeof choice.label === 'string' ? choice.label : choice.label[locale]}
            </option>
          ))}
        </select>
        <p className="browser-setup-hint">{text('defaultHint')}</p>
      </div>
      {waitingFor && (
        <p role="status" className="browser-setup-waiting">
          {text('waitingBefore')}
          {waitingFor}
          {text('waitingAfter')}
        </p>
      )}
      {showDevSteps && (
        <Disclosure className="browser-dev-steps" summary={text('devSteps')}>
          <ol>
            <li>{text('step1')}</li>
            <li>{text('step2')}</li>
            <li>{text('step3')}</li>
          </ol>
          <pre className="browser-extension-path">
            <code>{path}</code>
          </pre>
          <div className="browser-setup-actions">
            <button type="button" disabled={busy || path === ''} onClick={() => copyPath(path)}>
              {text('copyPath')}
            </button>
            <button type="button" disabled={busy || path === ''} onClick={() => openPage(path)}>
              {text('openFolder')}
            </button>
          </div>
        </Disclosure>
      )}
      <button type="button" className="browser-setup-guide" disabled={busy} onClick={() => openPage(kBrowserGuidePage)}>
        {text('guide')}
      </button>
      {shownError && (
        <p role="alert" className="access-error">
          {shownError}
        </p>
      )}
    </div>
  );
}
