// The runActivity command wrappers of the services object, each with its dev
// preview answer.

export interface RunActivityServices {}

export function runActivityServices(_desktopShell: boolean): RunActivityServices {
  return {};
}
