export interface EmbedEntry {
  key: string;
  content: Uint8Array;
}

export interface EmbedTable {
  text: string;
  count: number;
  compressedTotal: number;
  expandedTotal: number;
}

export function collectFiles(root: string): EmbedEntry[];
export function renderTable(entries: EmbedEntry[]): EmbedTable;
export function writeIfChanged(outFile: string, text: string): boolean;
