// The attachment command wrappers of the services object, each with its dev
// preview answer.

export interface AttachmentServices {}

export function attachmentServices(_desktopShell: boolean): AttachmentServices {
  return {};
}
