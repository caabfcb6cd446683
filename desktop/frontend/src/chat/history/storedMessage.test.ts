import { describe, expect, it } from 'vitest';
import { failureRecord, shownContent, storedResponseFormat, type StoredResponseFormat } from './storedMessage';

const toolCall = { name: 'read_file', arguments: {}, summary: {} };
const format = (version: unknown) => ({ type: 'response_format', version });
const failure = (change: Record<string, unknown> = {}) => ({
  type: 'turn_failure',
  version: 1,
  message: 'request_failed',
  ...change,
});

describe('storedResponseFormat', () => {
  const cases: Array<{ name: string; text: string | null; expected: StoredResponseFormat }> = [
    { name: 'no tool_calls text', text: null, expected: 'legacy' },
    { name: 'no response_format record', text: JSON.stringify([toolCall]), expected: 'legacy' },
    { name: 'one version 2 record', text: JSON.stringify([toolCall, format(2)]), expected: 'structured-v2' },
    { name: 'two response_format records', text: JSON.stringify([format(2), format(2)]), expected: 'invalid' },
    { name: 'another version', text: JSON.stringify([format(3)]), expected: 'invalid' },
    { name: 'unreadable JSON', text: '[{"type":', expected: 'invalid' },
    { name: 'not an array', text: JSON.stringify(format(2)), expected: 'invalid' },
  ];
  it.each(cases)('$name', ({ text, expected }) => {
    expect(storedResponseFormat(text)).toBe(expected);
  });
});

describe('failureRecord', () => {
  const cases: Array<{ name: string; text: string | null; message: string | null }> = [
    { name: 'no text', text: null, message: null },
    {
      name: 'the first matching record',
      text: JSON.stringify([toolCall, failure({ message: 'a' }), failure({ message: 'b' })]),
      message: 'a',
    },
    {
      name: 'records of another version or without a text are skipped',
      text: JSON.stringify([failure({ version: 2 }), failure({ message: 5 }), failure({ message: 'c' })]),
      message: 'c',
    },
    { name: 'unreadable JSON', text: '[', message: null },
    { name: 'not an array', text: JSON.stringify(failure()), message: null },
  ];
  it.each(cases)('$name', ({ text, message }) => {
    expect(failureRecord(text)?.message ?? null).toBe(message);
  });
});

describe('shownContent', () => {
  const note = (message: string, lineEnd = '\n') =>
    `Request failed: ${message}${lineEnd}Work may be incomplete. Completed actions were not rolled back.`;
  const record = failureRecord(JSON.stringify([failure({ message: 'context_limit_exceeded' })]));
  const ours = note('context_limit_exceeded');
  const cases: Array<{ name: string; content: string; shown: string; withRecord?: boolean }> = [
    { name: 'the note is removed with the white space before it', content: `Partial answer  \n\n${ours}`, shown: 'Partial answer' },
    { name: 'a note alone leaves nothing', content: ours, shown: '' },
    { name: 'a CRLF line end', content: `Part\r\n\r\n${note('context_limit_exceeded', '\r\n')}`, shown: 'Part' },
    { name: 'a note for another message stays', content: `A\n\n${note('request_failed')}`, shown: `A\n\n${note('request_failed')}` },
    { name: 'a note not at the end stays', content: `${ours}\nmore`, shown: `${ours}\nmore` },
    { name: 'without a failure record the note stays', content: `A\n\n${ours}`, shown: `A\n\n${ours}`, withRecord: false },
  ];
  it.each(cases)('$name', ({ content, shown, withRecord = true }) => {
    expect(shownContent(content, withRecord ? record : null)).toBe(shown);
  });
});
