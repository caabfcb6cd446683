import { describe, expect, it } from 'vitest';
import { timeSince } from './ConversationList';

describe('timeSince', () => {
  const now = Date.UTC(2024, 4, 20, 12, 0, 0);
  const secondsAgo = (seconds: number) => now / 1000 - seconds;

  it.each<[number, 'en' | 'zh', string]>([
    [59, 'en', 'just now'],
    [-30, 'en', 'just now'],
    [60, 'en', '1m ago'],
    [3599, 'zh', '59 分钟前'],
    [3600, 'en', '1h ago'],
    [86_399, 'zh', '23 小时前'],
    [6 * 86_400 + 5, 'en', '6d ago'],
  ])('%i seconds ago in %s reads %s', (seconds, locale, text) => {
    expect(timeSince(secondsAgo(seconds), now, locale)).toBe(text);
  });

  it('shows a date from a week on', () => {
    const updated = secondsAgo(8 * 86_400);
    expect(timeSince(updated, now, 'en')).toBe(new Date(updated * 1000).toLocaleDateString('en-US'));
  });
});
