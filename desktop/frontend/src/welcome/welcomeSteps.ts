// The walkthrough's step machine: the order of its steps, the progress stage
// each belongs to, and where "Back", the topic buttons and the automatic
// moves on signing in or out lead.

export const kTopics = [
  'about-workspace',
  'about-files',
  'about-screenshot',
  'about-computer',
  'about-web',
  'about-presentations',
  'about-memory',
] as const;

export type TopicId = (typeof kTopics)[number];
export type StepId = 'summon' | TopicId | 'workspace' | 'account' | 'permissions' | 'chat';

export const kStageCount = 6;

export function isTopic(step: StepId): step is TopicId {
  return (kTopics as readonly string[]).includes(step);
}

export function stageOf(step: StepId): number {
  if (step === 'summon') return 0;
  if (isTopic(step)) return 1;
  return { workspace: 2, account: 3, permissions: 4, chat: 5 }[step];
}

// The topic after `topic`, or null after the last one.
export function topicAfter(topic: TopicId): TopicId | null {
  return kTopics[kTopics.indexOf(topic) + 1] ?? null;
}

export function backFrom(step: StepId, signedIn: boolean): StepId | null {
  if (isTopic(step)) return kTopics[kTopics.indexOf(step) - 1] ?? 'summon';
  switch (step) {
    case 'summon':
      return null;
    case 'workspace':
      return 'about-memory';
    case 'account':
      return 'workspace';
    case 'permissions':
      return signedIn ? 'workspace' : 'account';
    case 'chat':
      return 'permissions';
  }
}

// Where the walkthrough moves by itself when signing in or out changes what
// the current step can offer; null to stay.
export function automaticMove(step: StepId, signedIn: boolean): StepId | null {
  if (signedIn && step === 'account') return 'permissions';
  if (!signedIn && (step === 'permissions' || step === 'chat')) return 'account';
  return null;
}

// Where the folder step hands over to once the workspace has its folders.
export function afterFolders(signedIn: boolean): StepId {
  return signedIn ? 'permissions' : 'account';
}
