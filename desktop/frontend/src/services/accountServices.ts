// The account command wrappers of the services object, each with its dev
// preview answer.

export interface AccountServices {}

export function accountServices(_desktopShell: boolean): AccountServices {
  return {};
}
