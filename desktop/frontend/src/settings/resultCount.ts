// The number of results a search brings back, kept in local storage. Any
// stored value outside 1..50 counts as unset, and storage failures never
// reach the page.

import { readStored, writeStored } from '../storage/localStore';

export const kResultCountKey = 'tarvo.resultCount';
export const kDefaultResultCount = 5;
const kMinResults = 1;
const kMaxResults = 50;

export function readResultCount(): number {
  const stored = readStored(kResultCountKey);
  if (stored === null || stored.trim() === '') return kDefaultResultCount;
  const value = Number(stored);
  if (!Number.isFinite(value) || value < kMinResults || value > kMaxResults) return kDefaultResultCount;
  return Math.round(value);
}

export function writeResultCount(value: number | null | undefined): number {
  const rounded = value === null || value === undefined || !Number.isFinite(value) ? 0 : Math.round(value);
  const count = Math.min(kMaxResults, Math.max(kMinResults, rounded === 0 ? kDefaultResultCount : rounded));
  writeStored(kResultCountKey, String(count));
  return count;
}

// What the field's text stands for: its digits only, so a sign or a decimal
// point typed into it is dropped rather than read.
export function resultCountFromInput(text: string): number {
  const digits = text.replace(/\D/g, '');
  const value = digits === '' ? 0 : Number(digits);
  return value === 0 ? kDefaultResultCount : Math.min(kMaxResults, Math.max(kMinResults, value));
}
