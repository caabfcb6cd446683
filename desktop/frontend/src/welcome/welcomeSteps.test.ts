import { describe, expect, it } from 'vitest';
import { automaticMove, backFrom, stageOf, type StepId } from './welcomeSteps';

describe('welcome steps', () => {
  it.each<[StepId, boolean, StepId | null]>([
    ['summon', false, null],
    ['about-workspace', false, 'summon'],
    ['about-memory', false, 'about-presentations'],
    ['workspace', true, 'about-memory'],
    ['account', false, 'workspace'],
    ['permissions', true, 'workspace'],
    ['permissions', false, 'account'],
    ['chat', true, 'permissions'],
  ])('Back from %s (signed in: %s) goes to %s', (step, signedIn, expected) => {
    expect(backFrom(step, signedIn)).toBe(expected);
  });

  it.each<[StepId, boolean, StepId | null]>([
    ['account', true, 'permissions'],
    ['account', false, null],
    ['permissions', false, 'account'],
    ['chat', false, 'account'],
    ['chat', true, null],
    ['workspace', false, null],
  ])('on %s with signed in %s moves to %s by itself', (step, signedIn, expected) => {
    expect(automaticMove(step, signedIn)).toBe(expected);
  });

  it('places every topic in the Learn stage between Start and Workspace', () => {
    expect([stageOf('summon'), stageOf('about-web'), stageOf('workspace'), stageOf('chat')]).toEqual([0, 1, 2, 5]);
  });
});
