// The illustrations of the steps that are not feature topics: the spotlight
// entry on the first step, and a compact emblem or capability tiles later on.

import { useI18n } from '../i18n/I18nProvider';
import { DesktopMark, EmblemMark, FolderMark, GlobeMark, SendMark } from './welcomeIcons';
import type { Text } from './welcomeTexts';

const kSummon = {
  label: { en: 'Spotlight entry illustration', zh: '聚焦搜索入口示意图' },
  context: { en: 'Your workspace', zh: '你的工作区' },
  input: { en: 'Find what I need today', zh: '找到我今天需要的资料' },
  reach: { en: 'Always within reach', zh: '随时可用' },
};

export function SummonFigure({ shortcut }: { shortcut: string }) {
  const { locale } = useI18n();
  return (
    <figure className="ob-figure" aria-label={kSummon.label[locale]}>
      <div className="ob-scene">
        <p className="ob-small ob-context">{kSummon.context[locale]}</p>
        <div className="ob-composer">
          <span>{kSummon.input[locale]}</span>
          <SendMark />
        </div>
        <p className="ob-key-hint">
          {shortcut && <kbd>{shortcut}</kbd>}
          <span>{kSummon.reach[locale]}</span>
        </p>
      </div>
    </figure>
  );
}

const kFeatureLabel = { en: 'Feature illustration', zh: '功能示意图' };
const kTiles: readonly Text[] = [
  { en: 'Files', zh: '文件' },
  { en: 'Browser', zh: '浏览器' },
  { en: 'Desktop', zh: '桌面' },
];
const kTileMarks = [FolderMark, GlobeMark, DesktopMark];

export const kCompactLines = {
  account: [{ en: 'Tarvo', zh: 'Tarvo' }, { en: 'Connect your account for AI access', zh: '连接账户以使用 AI' }],
  chat: [
    { en: 'Begin with one question', zh: '从一个问题开始' },
    { en: 'Files, context and memory, ready when needed', zh: '文件、上下文与记忆，随时待命' },
  ],
  firstWorkspace: { en: 'Your first workspace', zh: '你的第一个工作区' },
  workspaceLine: { en: 'Your files, in their original place', zh: '文件留在原来的位置' },
} as const;

type CompactStep = 'workspace' | 'account' | 'permissions' | 'chat';

export function CompactFigure({ step, workspace }: { step: CompactStep; workspace: string }) {
  const { locale } = useI18n();
  let body;
  if (step === 'permissions') {
    body = (
      <div className="ob-tiles">
        {kTiles.map((tile, index) => {
          const Mark = kTileMarks[index];
          return (
            <span key={tile.en} className="ob-tile">
              <Mark />
              <span>{tile[locale]}</span>
            </span>
          );
        })}
      </div>
    );
  } else {
    const [bold, small] =
      step === 'workspace'
        ? [workspace === '' ? kCompactLines.firstWorkspace[locale] : workspace, kCompactLines.workspaceLine[locale]]
        : kCompactLines[step].map((line) => line[locale]);
    body = (
      <div className="ob-emblem">
        <EmblemMark />
        <div>
          <p className="ob-strong">{bold}</p>
          <p className="ob-small">{small}</p>
        </div>
      </div>
    );
  }
  return (
    <figure className="ob-figure ob-figure-compact" aria-label={kFeatureLabel[locale]}>
      <div className="ob-scene">{body}</div>
    </figure>
  );
}
