// Staged attachments as chips (an image's thumbnail or a file icon, open and
// remove), and the attachment controls every composer shares: the add and
// screenshot buttons and the status lines.
import { useEffect, useRef, useState, type ChangeEvent, type ReactNode } from 'react';
import { useI18n } from '../../i18n/I18nProvider';
import type { Locale } from '../../i18n/translate';
import { services as defaultServices, type Services } from '../../services/services';
import { Icon } from '../../shell/icons';
import { kAttachmentPickerAccept } from './composerController';
import type { Attachment } from './composerDrafts';

const kTexts = {
  en: {
    list: 'Attachments',
    preview: 'Preview',
    remove: 'Remove',
    previewUnavailable: 'Preview unavailable',
    add: 'Add photos and files',
    screenshot: 'Screenshot',
    preparing: 'Preparing attachments…',
    dropHint: 'Drop photos or files',
  },
  zh: {
    list: '附件',
    preview: '预览',
    remove: '移除',
    previewUnavailable: '无法加载预览',
    add: '添加图片或文件',
    screenshot: '截图',
    preparing: '正在准备附件…',
    dropHint: '拖放图片或文件',
  },
} as const satisfies Record<Locale, Record<string, string>>;

type PreviewServices = Pick<Services, 'chatAttachmentPreview' | 'chatOpenAttachmentPreview'>;

const kSpreadsheetEndings = new Set(['xls', 'xlsx', 'csv', 'tsv']);
const kPresentationEndings = new Set(['ppt', 'pptx']);

function failureText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function extension(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

function Glyph({ children, size = 16 }: { children: ReactNode; size?: number }) {
  return (
    <Icon size={size} strokeWidth={1.8}>
      {children}
    </Icon>
  );
}

const kFileOutline = <path d="M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z M14 3v5h5" />;

function FileIcon() {
  return <Glyph size={20}>{kFileOutline}</Glyph>;
}

function SpreadsheetIcon() {
  return (
    <Glyph size={20}>
      {kFileOutline}
      <path d="M8 12h8M8 16h8M12 11v7" />
    </Glyph>
  );
}

function PresentationIcon() {
  return (
    <Glyph size={20}>
      {kFileOutline}
      <path d="M8 17v-3M12 17v-5M16 17v-2" />
    </Glyph>
  );
}

function iconFor(name: string) {
  const ending = extension(name);
  if (kSpreadsheetEndings.has(ending)) return <SpreadsheetIcon />;
  if (kPresentationEndings.has(ending)) return <PresentationIcon />;
  return <FileIcon />;
}

function decoded(url: string): Promise<void> {
  const image = new Image();
  image.src = url;
  if (typeof image.decode === 'function') return image.decode();
  return new Promise((resolve, reject) => {
    image.onload = () => resolve();
    image.onerror = () => reject(new Error('image failed to load'));
  });
}

type Preview = { state: 'loading' } | { state: 'ready'; url: string } | { state: 'failed' };

// The thumbnail of an image attachment, ready to draw; other attachments
// have none.
function usePreview(id: string, mime: string, api: PreviewServices): Preview | null {
  const image = mime.startsWith('image/');
  const [preview, setPreview] = useState<{ key: string; value: Preview } | null>(null);
  const key = `${id}\u0000${mime}`;
  useEffect(() => {
    if (!image) return;
    let current = true;
    const settle = (value: Preview) => {
      if (current) setPreview({ key, value });
    };
    api.chatAttachmentPreview(id).then(
      (url) => {
        if (typeof url !== 'string' || url === '') return settle({ state: 'failed' });
        return decoded(url).then(
          () => settle({ state: 'ready', url }),
          () => settle({ state: 'failed' }),
        );
      },
      () => settle({ state: 'failed' }),
    );
    return () => {
      current = false;
    };
  }, [api, id, image, key]);
  if (!image) return null;
  return preview?.key === key ? preview.value : { state: 'loading' };
}

export interface AttachmentChipProps {
  attachment: Attachment;
  removable: boolean;
  onRemove: (id: string) => void;
  onOpenFailed: (text: string) => void;
  services?: PreviewServices;
}

export function AttachmentChip({ attachment, removable, onRemove, onOpenFailed, services = defaultServices }: AttachmentChipProps) {
  const { locale } = useI18n();
  const texts = kTexts[locale];
  const { id, name, mime } = attachment;
  const preview = usePreview(id, mime, services);
  const [opening, setOpening] = useState(false);
  const openingRef = useRef(false);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  if (preview?.state === 'loading') return null;

  const open = () => {
    if (openingRef.current) return;
    openingRef.current = true;
    setOpening(true);
    services.chatOpenAttachmentPreview(id).then(
      () => undefined,
      (error: unknown) => {
        if (mounted.current) onOpenFailed(`${name}: ${failureText(error)}`);
      },
    ).finally(() => {
      openingRef.current = false;
      if (mounted.current) setOpening(false);
    });
  };

  const title = preview?.state === 'failed' ? `${name} — ${texts.previewUnavailable}` : name;
  return (
    <div className="attachment-item" role="group" aria-label={name} title={title}>
      <button
        type="button"
        className="attachment-preview"
        aria-label={`${texts.preview} ${name}`}
        aria-busy={opening}
        disabled={opening}
        onClick={open}
      >
        {preview?.state === 'ready' ? <img src={preview.url} alt="" draggable={false} /> : iconFor(name)}
        <span className="attachment-name">{name}</span>
      </button>
      {removable && (
        <button
          type="button"
          className="attachment-remove"
          aria-label={`${texts.remove} ${name}`}
          onClick={(event) => {
            event.stopPropagation();
            onRemove(id);
          }}
        >
          <Glyph size={12}>
            <path d="M6 6l12 12M18 6L6 18" />
          </Glyph>
        </button>
      )}
    </div>
  );
}

export interface AttachmentListProps {
  items: readonly Attachment[];
  removable: boolean;
  onRemove: (id: string) => void;
  services?: PreviewServices;
}

export function AttachmentList({ items, removable, onRemove, services = defaultServices }: AttachmentListProps) {
  const { locale } = useI18n();
  const [openFailure, setOpenFailure] = useState<string | null>(null);
  if (items.length === 0) return null;
  return (
    <>
      <div className="attachment-list" role="list" aria-label={kTexts[locale].list}>
        {items.map((item) => (
          <div key={item.id} role="listitem" className="attachment-entry">
            <AttachmentChip
              attachment={item}
              removable={removable}
              onRemove={onRemove}
              onOpenFailed={setOpenFailure}
              services={services}
            />
          </div>
        ))}
      </div>
      {openFailure !== null && (
        <div className="attachment-status attachment-open-error" role="alert">
          {openFailure}
        </div>
      )}
    </>
  );
}

export interface AttachmentButtonsProps {
  preparing: number;
  disabled: boolean;
  // Inside the desktop shell the system dialog and the screenshot exist.
  inShell: boolean;
  onPick: () => void;
  onCapture: () => void;
  onFiles: (files: File[]) => void;
}

export function AttachmentButtons({ preparing, disabled, inShell, onPick, onCapture, onFiles }: AttachmentButtonsProps) {
  const { locale } = useI18n();
  const texts = kTexts[locale];
  const input = useRef<HTMLInputElement>(null);
  const busy = preparing > 0;
  const off = disabled || busy;

  const chosen = (event: ChangeEvent<HTMLInputElement>) => {
    const files = Array.from(event.currentTarget.files ?? []);
    // The same file may be chosen again next time.
    event.currentTarget.value = '';
    if (files.length > 0) onFiles(files);
  };

  return (
    <>
      <button
        type="button"
        className="attachment-add"
        aria-label={texts.add}
        title={texts.add}
        disabled={off}
        onClick={() => (inShell ? onPick() : input.current?.click())}
      >
        {busy ? (
          <span className="attachment-spinner" aria-hidden="true" />
        ) : (
          <Glyph>
            <path d="M12 5v14M5 12h14" />
          </Glyph>
        )}
      </button>
      {inShell ? (
        <button
          type="button"
          className="attachment-capture"
          aria-label={texts.screenshot}
          title={texts.screenshot}
          disabled={off}
          onClick={onCapture}
        >
          <Glyph>
            <path d="M4 8a2 2 0 0 1 2-2h2l1.5-2h5L16 6h2a2 2 0 0 1 2 2v9a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2z" />
            <circle cx="12" cy="12.5" r="3.5" />
          </Glyph>
        </button>
      ) : (
        <input
          ref={input}
          type="file"
          multiple
          accept={kAttachmentPickerAccept}
          hidden
          tabIndex={-1}
          onChange={chosen}
        />
      )}
    </>
  );
}

export interface AttachmentStatusProps {
  preparing: number;
  error: string | null;
  dragging: boolean;
}

export function AttachmentStatus({ preparing, error, dragging }: AttachmentStatusProps) {
  const { locale } = useI18n();
  const texts = kTexts[locale];
  return (
    <>
      {preparing > 0 && (
        <div className="attachment-status" role="status">
          {texts.preparing}
        </div>
      )}
      {error !== null && (
        <div className="attachment-status attachment-error" role="alert">
          {error}
        </div>
      )}
      {dragging && (
        <div className="attachment-drop-hint" role="status">
          {texts.dropHint}
        </div>
      )}
    </>
  );
}
