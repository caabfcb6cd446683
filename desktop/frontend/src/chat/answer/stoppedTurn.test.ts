// The stop's texts as the desktop program writes them, read from its own
// sources, and the stored notice split from a stopped answer.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { kStoppedBySend, kStoredStoppedNotice, splitStoppedNotice } from './stoppedTurn';

const kRepository = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../../..');

function cppText(file: string, name: string): string | undefined {
  const text = readFileSync(path.join(kRepository, file), 'utf8');
  return new RegExp(`constexpr std::string_view ${name} =\\s*"((?:[^"\\\\]|\\\\.)*)"`).exec(text)?.[1];
}

describe('a stopped turn', () => {
  it('is recognised by the texts the program writes', () => {
    expect(cppText('assistant/chat/turn_loop/run_chat_turn.hpp', 'kStoppedTurnNotice')).toBe(kStoredStoppedNotice);
    expect(cppText('desktop/commands/chat/chat_turn_job.hpp', 'kStoppedByUser')).toBe(kStoppedBySend);
  });

  it.each([
    ['the notice alone', kStoredStoppedNotice, '', true],
    ['after the partial answer', `Part one\n\n${kStoredStoppedNotice}`, 'Part one', true],
    ['after a partial answer ending in a line feed', `Part one\n\n\n${kStoredStoppedNotice}`, 'Part one', true],
    ['in the middle of an answer', `${kStoredStoppedNotice}\n\nmore`, `${kStoredStoppedNotice}\n\nmore`, false],
    ['on the same line as the answer', `Part one ${kStoredStoppedNotice}`, `Part one ${kStoredStoppedNotice}`, false],
  ])('splits off the notice %s', (_name, text, body, stopped) => {
    expect(splitStoppedNotice(text)).toEqual({ body, stopped });
  });
});
