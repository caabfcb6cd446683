// The workspace side of the spotlight's context-bar popover: choosing the
// current workspace, creating one from a folder, renaming and deleting it,
// and the indexing progress with its summary.
import type { FormEvent, ReactNode } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import type { Locale } from '../i18n/translate';
import { FolderIcon, Icon, type IconProps } from '../shell/icons';
import { workspaceTotals } from '../workspace/indexProgress';
import { indexSummary, type IndexSummary } from './indexSummary';
import type { WorkspacePopover as PopoverState } from './useWorkspacePopover';

export const kNameLimit = 64;

export const CheckMarkIcon = (props: IconProps) => (
  <Icon {...props}>
    <path d="m5 12 5 5 9-10" />
  </Icon>
);

export const ChevronDownIcon = (props: IconProps) => (
  <Icon {...props}>
    <path d="m6 9 6 6 6-6" />
  </Icon>
);

const BackIcon = (props: IconProps) => (
  <Icon {...props}>
    <path d="m15 6-6 6 6 6" />
  </Icon>
);

const MoreIcon = (props: IconProps) => (
  <Icon {...props}>
    <circle cx="5" cy="12" r="1" />
    <circle cx="12" cy="12" r="1" />
    <circle cx="19" cy="12" r="1" />
  </Icon>
);

const PlusIcon = (props: IconProps) => (
  <Icon {...props}>
    <path d="M12 5v14M5 12h14" />
  </Icon>
);

const kTexts = {
  search: { en: 'Search workspaces', zh: '搜索工作区' },
  loading: { en: 'Loading…', zh: '加载中…' },
  manage: { en: 'Manage workspace', zh: '管理工作区' },
  noMatch: { en: 'No matching workspaces', zh: '没有匹配的工作区' },
  noWorkspaces: {
    en: 'No workspaces yet. Add one to ask about the files in its folders.',
    zh: '还没有工作区。添加一个，就可以就其文件夹中的文件提问。',
  },
  add: { en: 'Add workspace', zh: '添加工作区' },
  indexing: { en: 'File indexing', zh: '资料索引' },
  details: { en: 'Details', zh: '详情' },
  back: { en: 'Workspaces', zh: '工作区' },
  name: { en: 'Workspace name', zh: '工作区名称' },
  nameHint: { en: 'Defaults to the folder name', zh: '默认为文件夹名称' },
  access: {
    en: 'Only your chosen folders are accessed. Content needed for AI processing is sent to Tarvo.',
    zh: '只访问你选择的目录。AI 处理文件时，所需内容会发送至 Tarvo 服务。',
  },
  chooseFolder: { en: 'Choose folder and add', zh: '选择文件夹并添加' },
  adding: { en: 'Adding…', zh: '正在添加…' },
  renameNote: { en: 'Renaming keeps the file index and linked chats.', zh: '重命名会保留文件索引和聊天关联。' },
  save: { en: 'Save name', zh: '保存名称' },
  saving: { en: 'Saving…', zh: '正在保存…' },
  deleteRow: { en: 'Delete workspace…', zh: '删除工作区…' },
  deleteHeading: { en: 'Delete workspace?', zh: '删除工作区？' },
  deleteNote: {
    en: 'This removes the workspace and its local index. Files on disk and chat history are kept. Old chats remain viewable; start a new chat with a workspace to continue working with files. This cannot be undone.',
    zh: '将移除此工作区及其本地索引。磁盘文件和历史聊天会保留；关联的旧聊天仍可查看，但需在新对话中选择工作区后才能继续处理文件。此操作无法撤销。',
  },
  cancel: { en: 'Cancel', zh: '取消' },
  deleteButton: { en: 'Delete workspace', zh: '删除工作区' },
  deleting: { en: 'Deleting…', zh: '正在删除…' },
  close: { en: 'Close', zh: '关闭' },
  files: { en: 'Indexed files', zh: '已索引文件' },
  text: { en: 'Searchable text', zh: '可检索文本' },
  classified: { en: 'Document understanding', zh: '文档理解' },
  embedded: { en: 'Stored embeddings', zh: '语义向量' },
  unavailable: {
    en: 'Some folders are unavailable. Check the disk and folder permissions.',
    zh: '部分目录暂不可用，请检查磁盘与访问权限。',
  },
  noFolders: { en: 'No folders added yet.', zh: '尚未添加文件夹。' },
  addFolder: { en: 'Add folder', zh: '添加文件夹' },
  working: { en: 'Working…', zh: '正在处理…' },
} satisfies Record<string, Record<Locale, string>>;

type Texts = { [K in keyof typeof kTexts]: string };

function textsFor(locale: Locale): Texts {
  return Object.fromEntries(Object.entries(kTexts).map(([key, pair]) => [key, pair[locale]])) as Texts;
}

export function IndexSummaryView({ summary, compact }: { summary: IndexSummary; compact: boolean }) {
  return (
    <div
      className={compact ? 'spot-index-summary spot-index-summary-compact' : 'spot-index-summary'}
      aria-live={summary.assertive ? 'assertive' : 'polite'}
      aria-atomic="true"
    >
      <div className="spot-index-headline">
        <span>{summary.headline}</span>
        {summary.counter !== null && <span className="spot-index-counter">{summary.counter}</span>}
      </div>
      {summary.bar && (
        <progress className="spot-index-bar" aria-label={summary.headline} max={summary.bar.max} value={summary.bar.value} />
      )}
      {summary.explanation && <p className="spot-index-explanation">{summary.explanation}</p>}
      {summary.inventory !== null && <p className="spot-index-inventory">{summary.inventory}</p>}
    </div>
  );
}

function BackRow({ label, onClick }: { label: string; onClick: () => void }) {
  return (
    <button type="button" className="spot-popover-row spot-popover-back" onClick={onClick}>
      <BackIcon size={14} />
      <span>{label}</span>
    </button>
  );
}

function Rule() {
  return <div className="spot-popover-rule" role="separator" />;
}

interface ModeProps {
  popover: PopoverState;
  texts: Texts;
}

function WorkspaceMode({ popover, texts, summary }: ModeProps & { summary: ReactNode }) {
  const { list, search, working, disabled } = popover;
  const needle = search.toLocaleLowerCase();
  const matching = list.workspaces.filter((workspace) => workspace.name.toLocaleLowerCase().includes(needle));
  const locked = working || disabled;
  return (
    <>
      <input
        className="spot-popover-search"
        type="search"
        aria-label={texts.search}
        placeholder={texts.search}
        value={search}
        onChange={(event) => popover.setSearch(event.target.value)}
        spellCheck={false}
        autoComplete="off"
      />
      <div className="spot-ws-list">
        {list.loading ? (
          <p className="spot-popover-note">{texts.loading}</p>
        ) : list.workspaces.length === 0 ? (
          <p className="spot-popover-note">{texts.noWorkspaces}</p>
        ) : matching.length === 0 ? (
          <p className="spot-popover-note">{texts.noMatch}</p>
        ) : (
          matching.map((workspace) => {
            const current = workspace.name === list.selected;
            return (
              <div key={workspace.id} className="spot-ws-row">
                <button
                  type="button"
                  className="spot-popover-row spot-ws-choose"
                  aria-pressed={current}
                  disabled={locked}
                  onClick={() => popover.choose(workspace.name)}
                >
                  <FolderIcon size={14} />
                  <span className="spot-ws-name">{workspace.name}</span>
                  {current && <CheckMarkIcon size={14} />}
                </button>
                <button
                  type="button"
                  className="spot-ws-manage"
                  aria-label={`${texts.manage} ${workspace.name}`}
                  title={texts.manage}
                  disabled={locked}
                  onClick={() => popover.manage(workspace)}
                >
                  <MoreIcon size={14} />
                </button>
              </div>
            );
          })
        )}
      </div>
      <Rule />
      <button
        type="button"
        className="spot-popover-row"
        onClick={() => {
          popover.setNameField('');
          popover.setMode('create');
        }}
      >
        <PlusIcon size={14} />
        <span>{texts.add}</span>
      </button>
      {list.selected !== '' && (
        <div className="spot-ws-indexing">
          <button type="button" className="spot-popover-row spot-ws-details" onClick={() => popover.setMode('progress')}>
            <span>{texts.indexing}</span>
            <span className="spot-popover-aside">{texts.details}</span>
          </button>
          {summary}
        </div>
      )}
    </>
  );
}

function CreateMode({ popover, texts }: ModeProps) {
  return (
    <>
      <BackRow label={texts.back} onClick={() => popover.setMode('workspace')} />
      <label className="spot-popover-field">
        <span>{texts.name}</span>
        <input
          value={popover.nameField}
          maxLength={kNameLimit}
          placeholder={texts.nameHint}
          onChange={(event) => popover.setNameField(event.target.value)}
        />
      </label>
      <p className="spot-popover-note">{texts.access}</p>
      <button
        type="button"
        className="spot-popover-row spot-popover-action"
        disabled={popover.working}
        onClick={() => void popover.addFolder(true)}
      >
        <FolderIcon size={14} />
        <span>{popover.working ? texts.adding : texts.chooseFolder}</span>
      </button>
    </>
  );
}

function ManageMode({ popover, texts }: ModeProps) {
  const { managed, working, disabled, nameField } = popover;
  const trimmed = nameField.trim();
  const unchanged = trimmed === '' || trimmed === managed?.name;
  const onSubmit = (event: FormEvent) => {
    event.preventDefault();
    if (working || disabled || unchanged) return;
    void popover.rename();
  };
  return (
    <>
      <BackRow
        label={texts.back}
        onClick={() => {
          popover.setError('');
          popover.setMode('workspace');
        }}
      />
      <form className="spot-ws-rename" onSubmit={onSubmit}>
        <label className="spot-popover-field">
          <span>{texts.name}</span>
          <input
            value={nameField}
            maxLength={kNameLimit}
            disabled={working}
            onChange={(event) => {
              popover.setError('');
              popover.setNameField(event.target.value);
            }}
          />
        </label>
        <p className="spot-popover-note">{texts.renameNote}</p>
        <button type="submit" className="spot-popover-row spot-popover-action" disabled={working || disabled || unchanged}>
          {working ? texts.saving : texts.save}
        </button>
      </form>
      <Rule />
      <button
        type="button"
        className="spot-popover-row spot-popover-destructive"
        onClick={() => {
          popover.setError('');
          popover.setMode('delete');
        }}
      >
        {texts.deleteRow}
      </button>
    </>
  );
}

function DeleteMode({ popover, texts }: ModeProps) {
  const { working, disabled } = popover;
  return (
    <div className="spot-ws-delete">
      <h3 className="spot-popover-heading">{texts.deleteHeading}</h3>
      <p>
        <strong>{popover.managed?.name}</strong>
      </p>
      <p className="spot-popover-note">{texts.deleteNote}</p>
      <div className="spot-popover-buttons">
        <button
          type="button"
          className="spot-popover-button"
          onClick={() => {
            popover.setError('');
            popover.setMode('manage');
          }}
        >
          {texts.cancel}
        </button>
        <button
          type="button"
          className="spot-popover-button spot-popover-destructive"
          disabled={working || disabled}
          onClick={() => void popover.remove()}
        >
          {working ? texts.deleting : texts.deleteButton}
        </button>
      </div>
    </div>
  );
}

function ProgressMode({ popover, texts, summary }: ModeProps & { summary: ReactNode }) {
  const { index, working, disabled } = popover;
  const totals = workspaceTotals(index.roots);
  const counts: Array<[string, number]> = [
    [texts.files, totals.files],
    [texts.text, totals.text],
    [texts.classified, totals.classified],
    [texts.embedded, totals.embedded],
  ];
  const format = new Intl.NumberFormat();
  return (
    <>
      <div className="spot-progress-head">
        <h3 className="spot-popover-heading">{popover.list.selected}</h3>
        <button type="button" className="spot-popover-button" onClick={() => popover.setMode(null)}>
          {texts.close}
        </button>
      </div>
      {summary}
      <dl className="spot-progress-counts">
        {counts.map(([label, value]) => (
          <div key={label}>
            <dt>{label}</dt>
            <dd>{format.format(value)}</dd>
          </div>
        ))}
      </dl>
      {index.roots.some((root) => !root.accessible) && (
        <p className="spot-popover-alert" role="alert">
          {texts.unavailable}
        </p>
      )}
      {!index.loading && !index.failed && index.roots.length === 0 && <p className="spot-popover-note">{texts.noFolders}</p>}
      <button
        type="button"
        className="spot-popover-row spot-popover-action"
        disabled={working || disabled}
        onClick={() => void popover.addFolder(false)}
      >
        <FolderIcon size={14} />
        <span>{working ? texts.working : texts.addFolder}</span>
      </button>
    </>
  );
}

export function WorkspacePopover({ popover }: { popover: PopoverState }) {
  const { locale, t } = useI18n();
  const texts = textsFor(locale);
  const { index, mode } = popover;
  const summaryFor = (compact: boolean) => (
    <IndexSummaryView
      compact={compact}
      summary={indexSummary(
        {
          status: index.status,
          indexedFiles: workspaceTotals(index.roots).files,
          loading: index.loading,
          failed: index.failed,
          compact,
          scanning: popover.operationScanning || index.scanning,
          scanned: index.scanned,
        },
        locale,
        t,
      )}
    />
  );
  switch (mode) {
    case 'workspace':
      return <WorkspaceMode popover={popover} texts={texts} summary={summaryFor(true)} />;
    case 'create':
      return <CreateMode popover={popover} texts={texts} />;
    case 'manage':
      return <ManageMode popover={popover} texts={texts} />;
    case 'delete':
      return <DeleteMode popover={popover} texts={texts} />;
    case 'progress':
      return <ProgressMode popover={popover} texts={texts} summary={summaryFor(false)} />;
    default:
      return null;
  }
}
