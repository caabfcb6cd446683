// The interactive examples of the seven feature topics. Their controls only
// change what the figure shows; the workspace, files, screenshot and memory
// examples keep their state in the dialog, the others start over each time.

import { useState, type ReactNode } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import {
  ArrowMark,
  CalendarMark,
  CameraMark,
  CheckMark,
  FileMark,
  FolderMark,
  GlobeMark,
  MemoryMark,
  SlideMark,
} from './welcomeIcons';
import type { Text } from './welcomeTexts';
import type { TopicId } from './welcomeSteps';

export interface KeptFigures {
  workspace: 'study' | 'work';
  file: 0 | 1;
  screenshot: boolean;
  memory: boolean;
}

export const kInitialFigures: KeptFigures = { workspace: 'study', file: 0, screenshot: false, memory: false };

interface FigureProps {
  kept: KeptFigures;
  keep(change: Partial<KeptFigures>): void;
}

const kExampleTag = { en: 'Interactive example', zh: '交互示例' };

function Figure({ label, children }: { label: Text; children: ReactNode }) {
  const { locale } = useI18n();
  return (
    <figure className="ob-figure" aria-label={label[locale]}>
      <span className="ob-example-tag">{kExampleTag[locale]}</span>
      <div className="ob-scene">{children}</div>
    </figure>
  );
}

const kWorkspaceTexts = {
  label: { en: 'Example of switching workspaces', zh: '切换工作区示例' },
  group: { en: 'Example workspace', zh: '示例工作区' },
  study: { en: 'Study', zh: '学习' },
  work: { en: 'Work', zh: '工作' },
  studyHead: { en: 'Study workspace', zh: '学习工作区' },
  workHead: { en: 'Work workspace', zh: '工作工作区' },
  scope: { en: 'Current file scope', zh: '当前文件范围' },
  study1: { en: 'Course materials', zh: '课程资料' },
  study2: { en: 'Reading notes', zh: '读书笔记' },
  work1: { en: 'Project documents', zh: '项目文档' },
  work2: { en: 'Meeting notes', zh: '会议纪要' },
};

function WorkspaceFigure({ kept, keep }: FigureProps) {
  const { locale } = useI18n();
  const t = kWorkspaceTexts;
  const study = kept.workspace === 'study';
  const folders = study ? [t.study1, t.study2] : [t.work1, t.work2];
  return (
    <Figure label={t.label}>
      <div className="ob-segmented" role="group" aria-label={t.group[locale]}>
        {(['study', 'work'] as const).map((which) => (
          <button key={which} type="button" aria-pressed={kept.workspace === which} onClick={() => keep({ workspace: which })}>
            {t[which][locale]}
          </button>
        ))}
      </div>
      <div className="ob-window">
        <p className="ob-strong">{(study ? t.studyHead : t.workHead)[locale]}</p>
        <p className="ob-small">{t.scope[locale]}</p>
        <ul className="ob-roster">
          {folders.map((folder) => (
            <li key={folder.en}>
              <FolderMark />
              <span>{folder[locale]}</span>
              <CheckMark />
            </li>
          ))}
        </ul>
      </div>
    </Figure>
  );
}

const kFilesTexts = {
  label: { en: 'Example of a folder and file sources', zh: '文件夹与文件来源示例' },
  root: { en: 'Course materials', zh: '课程资料' },
  files: [
    { en: 'Lecture notes.md', zh: '课堂笔记.md' },
    { en: 'Reading list.pdf', zh: '阅读清单.pdf' },
  ],
  source: { en: 'Source in an answer', zh: '回答中的来源' },
};

function FilesFigure({ kept, keep }: FigureProps) {
  const { locale } = useI18n();
  const t = kFilesTexts;
  return (
    <Figure label={t.label}>
      <div className="ob-window">
        <p className="ob-tree-root">
          <FolderMark />
          <span>{t.root[locale]}</span>
        </p>
        <div className="ob-tree">
          {t.files.map((file, index) => (
            <button key={file.en} type="button" aria-pressed={kept.file === index} onClick={() => keep({ file: index as 0 | 1 })}>
              <FileMark />
              <span>{file[locale]}</span>
              {kept.file === index && <CheckMark />}
            </button>
          ))}
        </div>
      </div>
      <div className="ob-result">
        <p className="ob-small">{t.source[locale]}</p>
        <p className="ob-strong">{t.files[kept.file][locale]}</p>
      </div>
    </Figure>
  );
}

const kScreenshotTexts = {
  label: { en: 'Interactive example of attaching a screenshot', zh: '附加截图的交互示例' },
  display: { en: 'Current display', zh: '当前屏幕' },
  draft: { en: 'What does this screen mean?', zh: '这个界面是什么意思？' },
  chip: { en: 'Screenshot attached', zh: '已附加截图' },
  attach: { en: 'Try screenshot example', zh: '试试截图示例' },
  reset: { en: 'Reset screenshot example', zh: '重置截图示例' },
  keys: { en: 'Ctrl+Shift+S', zh: 'Ctrl+Shift+S' },
  where: { en: 'While in Tarvo', zh: '在 Tarvo 中' },
};

function ScreenshotFigure({ kept, keep }: FigureProps) {
  const { locale } = useI18n();
  const t = kScreenshotTexts;
  const attached = kept.screenshot;
  return (
    <Figure label={t.label}>
      <div className="ob-window ob-display">
        <p className="ob-small">{t.display[locale]}</p>
        <div className="ob-display-body">{attached && <CheckMark size={18} />}</div>
      </div>
      <div className="ob-composer">
        {attached ? <span className="ob-chip">{t.chip[locale]}</span> : <span>{t.draft[locale]}</span>}
        <button
          type="button"
          className="ob-icon-button"
          aria-pressed={attached}
          aria-label={(attached ? t.reset : t.attach)[locale]}
          onClick={() => keep({ screenshot: !attached })}
        >
          <CameraMark />
        </button>
      </div>
      <p className="ob-key-hint">
        <kbd>{t.keys[locale]}</kbd>
        <span>{t.where[locale]}</span>
      </p>
    </Figure>
  );
}

const kComputerTexts = {
  label: { en: 'Example desktop workflow', zh: '桌面操作流程示例' },
  calendar: { en: 'Example calendar', zh: '示例日历' },
  events: [
    [{ en: 'Mon', zh: '周一' }, { en: 'Project review', zh: '项目评审' }],
    [{ en: 'Wed', zh: '周三' }, { en: 'Research discussion', zh: '研究讨论' }],
  ],
  idle: [{ en: 'Read the screen → take action', zh: '读取屏幕 → 执行操作' }, { en: 'Work step by step toward your goal', zh: '一步步完成你的目标' }],
  done: [{ en: 'Two events this week', zh: '本周有两项日程' }, { en: 'Organized into a summary (example)', zh: '已整理成摘要（示例）' }],
  try: { en: 'Try the schedule example', zh: '试试日程示例' },
  replay: { en: 'Replay', zh: '重播' },
};

function ComputerFigure() {
  const { locale } = useI18n();
  const [done, setDone] = useState(false);
  const t = kComputerTexts;
  const [head, line] = done ? t.done : t.idle;
  return (
    <Figure label={t.label}>
      <div className="ob-window">
        <p className="ob-tree-root">
          <CalendarMark />
          <span>{t.calendar[locale]}</span>
        </p>
        <ul className="ob-roster">
          {t.events.map(([day, event]) => (
            <li key={day.en}>
              <span className="ob-day">{day[locale]}</span>
              <span>{event[locale]}</span>
            </li>
          ))}
        </ul>
      </div>
      <div className="ob-result">
        <p className="ob-strong">
          {head[locale]} {done && <CheckMark />}
        </p>
        <p className="ob-small">{line[locale]}</p>
      </div>
      <button type="button" className="ob-try" onClick={() => setDone(!done)}>
        {(done ? t.replay : t.try)[locale]}
      </button>
    </Figure>
  );
}

const kWebTexts = {
  label: { en: 'Example web search and sources', zh: '联网搜索与来源示例' },
  query: { en: 'Find recent research on this topic', zh: '查找这个主题的最新研究' },
  head: { en: 'Evidence first, then a clear answer', zh: '先看依据，再给清晰的回答' },
  line: { en: 'Bring information together while keeping the original sources.', zh: '汇总信息，同时保留原始来源。' },
  show: { en: 'View example sources', zh: '查看示例来源' },
  hide: { en: 'Hide example sources', zh: '收起示例来源' },
  sources: [
    { en: 'Original paper · methods and results', zh: '原始论文 · 方法与结果' },
    { en: 'Official publication · date and context', zh: '官方发布 · 日期与背景' },
  ],
};

function WebFigure() {
  const { locale } = useI18n();
  const [shown, setShown] = useState(false);
  const t = kWebTexts;
  return (
    <Figure label={t.label}>
      <p className="ob-query">
        <GlobeMark />
        <span>{t.query[locale]}</span>
      </p>
      <div className="ob-result">
        <p className="ob-strong">{t.head[locale]}</p>
        <p className="ob-small">{t.line[locale]}</p>
      </div>
      <button type="button" className="ob-try" aria-expanded={shown} onClick={() => setShown(!shown)}>
        {(shown ? t.hide : t.show)[locale]}
      </button>
      {shown && (
        <ul className="ob-sources">
          {t.sources.map((source) => (
            <li key={source.en}>{source[locale]}</li>
          ))}
        </ul>
      )}
    </Figure>
  );
}

const kSlidesTexts = {
  label: { en: 'Example presentation layout', zh: '演示文稿版式示例' },
  source: { en: 'Source report', zh: '原始报告' },
  titles: [
    { en: 'Project overview', zh: '项目概览' },
    { en: 'Research findings', zh: '研究发现' },
    { en: 'Next steps', zh: '下一步计划' },
  ],
  previous: { en: 'Previous example slide', zh: '上一张示例幻灯片' },
  next: { en: 'Next example slide', zh: '下一张示例幻灯片' },
  caption: { en: 'From material to an editable deck', zh: '从资料到可编辑的演示文稿' },
};

function SlidesFigure() {
  const { locale } = useI18n();
  const [slide, setSlide] = useState(0);
  const t = kSlidesTexts;
  const last = t.titles.length - 1;
  return (
    <Figure label={t.label}>
      <p className="ob-flow">
        <FileMark />
        <span>{t.source[locale]}</span>
        <ArrowMark />
        <SlideMark />
        <span>PPTX</span>
      </p>
      <div className="ob-slide">
        <button type="button" className="ob-icon-button" aria-label={t.previous[locale]} disabled={slide === 0} onClick={() => setSlide(slide - 1)}>
          <ArrowMark flip />
        </button>
        <div className="ob-slide-face">
          <span className="ob-small">{`${slide + 1} / 3`}</span>
          <span className="ob-strong">{t.titles[slide][locale]}</span>
        </div>
        <button type="button" className="ob-icon-button" aria-label={t.next[locale]} disabled={slide === last} onClick={() => setSlide(slide + 1)}>
          <ArrowMark />
        </button>
      </div>
      <p className="ob-small">{t.caption[locale]}</p>
    </Figure>
  );
}

const kMemoryTexts = {
  label: { en: 'Example of memory continuing into a new chat', zh: '记忆延续到新对话的示例' },
  message: { en: 'Remember: I prefer concise answers.', zh: '记住：我喜欢简洁的回答。' },
  card: { en: 'Response preference', zh: '回答偏好' },
  value: { en: 'Concise and direct', zh: '简洁直接' },
  try: { en: 'Try a new chat', zh: '试试新对话' },
  replay: { en: 'Replay', zh: '重播' },
  idle: { en: 'New chats can keep that preference', zh: '新对话会延续这个偏好' },
  reply: { en: 'Here are the key points, briefly.', zh: '以下是要点，简要说明。' },
};

function MemoryFigure({ kept, keep }: FigureProps) {
  const { locale } = useI18n();
  const t = kMemoryTexts;
  return (
    <Figure label={t.label}>
      <p className="ob-bubble">{t.message[locale]}</p>
      <div className="ob-memory-card">
        <MemoryMark />
        <div>
          <p className="ob-strong">{t.card[locale]}</p>
          <p className="ob-small">{t.value[locale]}</p>
        </div>
        <CheckMark />
      </div>
      <button type="button" className="ob-try" onClick={() => keep({ memory: !kept.memory })}>
        {(kept.memory ? t.replay : t.try)[locale]}
      </button>
      <p className="ob-reply">{(kept.memory ? t.reply : t.idle)[locale]}</p>
    </Figure>
  );
}

export function TopicFigure({ topic, ...props }: FigureProps & { topic: TopicId }) {
  switch (topic) {
    case 'about-workspace':
      return <WorkspaceFigure {...props} />;
    case 'about-files':
      return <FilesFigure {...props} />;
    case 'about-screenshot':
      return <ScreenshotFigure {...props} />;
    case 'about-computer':
      return <ComputerFigure />;
    case 'about-web':
      return <WebFigure />;
    case 'about-presentations':
      return <SlidesFigure />;
    case 'about-memory':
      return <MemoryFigure {...props} />;
  }
}
