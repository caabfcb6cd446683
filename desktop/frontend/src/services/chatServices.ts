// The chat command wrappers of the services object, each with its dev
// preview answer.

export interface ChatServices {}

export function chatServices(_desktopShell: boolean): ChatServices {
  return {};
}
