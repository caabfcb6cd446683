import { describe, expect, it } from 'vitest';
import { en } from './catalogueEn';
import { zh } from './catalogueZh';
import { failureMessageKey, isAccountFailure, translate } from './translate';

describe('translate', () => {
  it.each([
    ['en', 'workspace.updated', undefined, 'Last indexed: {time}'],
    ['en', 'graph.count_nodes', { shown: 12, count: 80 }, 'Showing 12 of 80 nodes'],
    ['en', 'graph.count_relations', { count: 1 }, '{edges} of 1 relation.'],
    ['zh', 'settings.ui.items', { count: 0 }, '0 条记录'],
    ['en', 'settings.ui.forget_hint', { statement: 'likes {tea}' }, 'Forget this memory: “likes {tea}”. This cannot be undone; older messages will not automatically restore it.'],
    ['en', 'settings.ui.page_range', { start: 1, end: true, total: false }, '1–true of false'],
    ['zh', 'chat.error.request_failed', undefined, '请求失败，请重试…'],
    ['zh', 'graph.kind.unexpected', undefined, 'graph.kind.unexpected'],
    ['en', 'graph.kind.unexpected', { count: 1 }, 'graph.kind.unexpected'],
  ] as const)('%s %s with %j', (locale, key, values, expected) => {
    expect(translate(locale, key, values)).toBe(expected);
  });

  it('falls back to the English text when the locale lacks the key', () => {
    const key = 'tab.chat';
    const saved = zh[key];
    delete zh[key];
    try {
      expect(translate('zh', key)).toBe(en[key]);
    } finally {
      zh[key] = saved;
    }
  });

  it('has every key in both languages with the same placeholders', () => {
    const base = (key: string) => key.replace(/#[a-z]+$/, '');
    const keys = (dictionary: Record<string, string>) => [...new Set(Object.keys(dictionary).map(base))].sort();
    expect(keys(en)).toHaveLength(487);
    expect(keys(zh)).toEqual(keys(en));
    const names = (text: string) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();
    const other = (dictionary: Record<string, string>, key: string) => dictionary[key] ?? dictionary[`${key}#other`];
    for (const key of keys(en)) expect(names(other(zh, key)), key).toEqual(names(other(en, key)));
  });

  // Every count has a form for each plural category of its language, and a
  // text that counts is only ever said through them ("1 file", never "1
  // files").
  it.each([['en', en], ['zh', zh]] as const)('says every count through plural forms in %s', (locale, dictionary) => {
    const categories = new Intl.PluralRules(locale).resolvedOptions().pluralCategories;
    const counted = [...new Set(Object.keys(dictionary).filter((key) => key.includes('#')).map((key) => key.split('#')[0]))];
    expect(counted.length).toBeGreaterThan(10);
    for (const key of counted) {
      for (const category of categories) expect(dictionary[`${key}#${category}`], `${key}#${category}`).toBeDefined();
    }
    const unformed = Object.entries(dictionary).filter(([key, text]) => !key.includes('#') && text.includes('{count}'));
    expect(unformed).toEqual([]);
  });

  it.each([
    ['en', 'workspace.skipped_by_type', 1, '1 file not indexed because of its type: .x.'],
    ['en', 'workspace.skipped_by_type', 2, '2 files not indexed because of their type: .x.'],
    ['en', 'workspace.skipped_by_type', 0, '0 files not indexed because of their type: .x.'],
    ['zh', 'workspace.skipped_by_type', 1, '1 个文件因类型未被索引：.x。'],
    ['en', 'access.step.folders_authorized', 1, '1 folder authorized'],
    ['en', 'settings.ui.recent_limit', 1, 'Showing the most recent episode.'],
  ] as const)('%s %s counts %d', (locale, key, count, expected) => {
    expect(translate(locale, key, { count, types: '.x' })).toBe(expected);
  });

  // The graph's legend names each kind once.
  it.each([['en', en], ['zh', zh]] as const)('names each graph kind apart in %s', (_locale, dictionary) => {
    const labels = Object.keys(dictionary).filter((key) => key.startsWith('graph.kind.')).map((key) => dictionary[key]);
    expect(new Set(labels).size).toBe(labels.length);
  });

  // A Chinese window shows no English sentence: only names read the same.
  it('says each text in Chinese, names aside', () => {
    const names = new Set(['chat.role.assistant']);
    expect(Object.keys(en).filter((key) => !names.has(key) && zh[key] === en[key])).toEqual([]);
  });
});

describe('failureMessageKey', () => {
  it.each([
    ['context_limit_exceeded', 'chat.error.context_limit'],
    ['account_sign_in_required', 'chat.error.sign_in'],
    ['account_verification_required', 'chat.error.verify_email'],
    ['browser_connection_required', 'chat.error.browser_connection'],
    ['rejected_busy', 'chat.error.request_failed'],
    ['Account lock unavailable', 'chat.error.request_failed'],
    ['failed: context_limit_exceeded', 'chat.error.request_failed'],
    ['', 'chat.error.request_failed'],
  ])('%j gives %s', (failure, key) => {
    expect(failureMessageKey(failure)).toBe(key);
  });

  it('gives a key with a text in both languages for every code', () => {
    for (const code of [
      'browser_not_installed',
      'browser_extension_missing',
      'browser_extension_disabled',
      'browser_extension_unconfirmed',
      'browser_selection_required',
      'browser_launch_unconfirmed',
      'browser_bridge_not_connected',
      'browser_protocol_mismatch',
      'browser_identity_unverified',
      'computer_use_disabled',
      'computer_use_unverified',
    ]) {
      const key = failureMessageKey(code);
      expect(key).toBe(`chat.error.${code}`);
      expect(en[key] && zh[key]).toBeTruthy();
    }
  });

  // A general failure is worded by its cause, in both languages, each
  // saying what to do; a failure with a code of its own keeps its code's text.
  it.each([
    ['request failed, try again...', 'network_connect', 'chat.error.cause.network_connect'],
    ['request failed, try again...', 'network_timeout', 'chat.error.cause.network_timeout'],
    ['request failed, try again...', 'service_refused', 'chat.error.cause.service_refused'],
    ['request failed, try again...', 'signed_out', 'chat.error.cause.signed_out'],
    ['request failed, try again...', 'billing', 'chat.error.cause.billing'],
    ['request failed, try again...', 'rate_limited', 'chat.error.cause.rate_limited'],
    ['request failed, try again...', 'server_error', 'chat.error.cause.server_error'],
    ['request failed, try again...', 'cancelled', 'chat.error.cause.cancelled'],
    ['request failed, try again...', 'network_request', 'chat.error.cause.network_request'],
    ['request failed, try again...', 'stream_interrupted', 'chat.error.cause.stream_interrupted'],
    ['service_wait_too_long', undefined, 'chat.error.cause.service_wait_too_long'],
    ['request failed, try again...', 'no_progress', 'chat.error.cause.no_progress'],
    ['request failed, try again...', 'disk_full', 'chat.error.cause.disk_full'],
    ['disk_read_only', undefined, 'chat.error.cause.disk_read_only'],
    ['disk_failing', undefined, 'chat.error.cause.disk_failing'],
    ['request failed, try again...', 'clock_wrong', 'chat.error.cause.clock_wrong'],
    ['request failed, try again...', 'answer_interactive_view', 'chat.error.cause.answer_interactive_view'],
    ['request failed, try again...', 'answer_malformed', 'chat.error.cause.answer_malformed'],
    ['context_limit_exceeded', 'network_timeout', 'chat.error.context_limit'],
    ['request failed, try again...', 'something_new', 'chat.error.request_failed'],
    ['request failed, try again...', undefined, 'chat.error.request_failed'],
  ])('%j caused by %j gives %s', (failure, cause, key) => {
    expect(failureMessageKey(failure, cause)).toBe(key);
    expect(en[key] && zh[key]).toBeTruthy();
    if (key.startsWith('chat.error.cause.')) {
      expect(en[key]).not.toContain('request failed');
      expect(zh[key]).not.toBe(en[key]);
    }
  });

  it.each([
    ['account_sign_in_required', true],
    ['account_verification_required', true],
    ['context_limit_exceeded', false],
    ['', false],
  ])('isAccountFailure(%j) is %s', (failure, expected) => {
    expect(isAccountFailure(failure)).toBe(expected);
  });
});
