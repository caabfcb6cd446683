// The short name a spotlight tool event is shown under: the tool's name and,
// for the tools whose arguments say what they work on, that subject.
import type { Locale } from '../i18n/translate';

// The tool's name alone, or "name · subject".
export type ToolEventLabel = string;

const kSeparator = ' · ';
const kEllipsis = '…';
const kShellLimit = 40;
const kQueryLimit = 36;

type Fields = Record<string, unknown>;

function isPlainObject(value: unknown): value is Fields {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function text(value: unknown): string | null {
  return typeof value === 'string' ? value : null;
}

// Counted in code points, so a cut never splits a character in two.
function clipped(value: string, limit: number): string {
  const characters = Array.from(value);
  if (characters.length <= limit) return value;
  return characters.slice(0, limit - 2).join('') + kEllipsis;
}

// Base names split at "/" only: a backslash is an ordinary file-name
// character here. A trailing "/" names the folder itself, not an empty name.
export function toolBaseName(path: string): string {
  let rest = path.startsWith('~/') ? path.slice(2) : path;
  while (rest.length > 1 && rest.endsWith('/')) rest = rest.slice(0, -1);
  return rest.slice(rest.lastIndexOf('/') + 1);
}

function patchSubject(changes: unknown[], locale: Locale): string | null {
  if (changes.length > 1) return locale === 'zh' ? `${changes.length} 个文件` : `${changes.length} files`;
  if (changes.length === 0 || !isPlainObject(changes[0])) return null;
  const change = changes[0];
  for (const key of ['path', 'to', 'from']) {
    const value = text(change[key]);
    if (value !== null && value !== '') return toolBaseName(value);
  }
  return null;
}

function pathSubject(args: Fields, key: string): string | null {
  const value = text(args[key]);
  return value === null ? null : toolBaseName(value);
}

function subject(name: string, args: Fields, locale: Locale): string | null {
  switch (name) {
    case 'apply_patch':
      return Array.isArray(args.changes) ? patchSubject(args.changes, locale) : null;
    case 'shell': {
      const command = text(args.command);
      return command === null ? null : clipped(command.trim().replace(/\s+/g, ' '), kShellLimit);
    }
    case 'install_skill':
      return pathSubject(args, 'source');
    case 'consult_skill':
      return text(args.name);
    case 'query_files': {
      const contains = text(args.name_contains);
      return contains === null ? null : `"${contains}"`;
    }
    case 'semantic_search': {
      const query = text(args.query);
      return query === null ? null : `"${clipped(query.trim(), kQueryLimit)}"`;
    }
    case 'read_file':
      if (typeof args.file_id === 'number' && Number.isFinite(args.file_id)) return `#${args.file_id}`;
      return pathSubject(args, 'path');
    case 'view_image':
      return pathSubject(args, 'path') ?? pathSubject(args, 'source');
    case 'convert_file':
      return pathSubject(args, 'path');
    case 'list_dir': {
      const base = pathSubject(args, 'path');
      return base === null || base === '' ? null : `${base}/`;
    }
    default:
      return null;
  }
}

// What a call works on, by its arguments (an object, or its JSON text as
// the stream sends it), or null; a count of files in `locale`'s words. An
// empty subject counts as none.
export function toolEventSubject(name: string, args: unknown, locale: Locale = 'en'): string | null {
  let fields = args;
  if (typeof fields === 'string') {
    try {
      fields = JSON.parse(fields);
    } catch {
      return null;
    }
  }
  if (!isPlainObject(fields)) return null;
  const found = subject(name, fields, locale);
  return found === null || found === '' ? null : found;
}

export function toolEventLabel(name: string, args: unknown): ToolEventLabel {
  const found = isPlainObject(args) ? toolEventSubject(name, args) : null;
  return found === null ? name : name + kSeparator + found;
}
