// The access pieces other views mount.
export { AccessStep, type AccessStepProps } from './AccessStep';
export { BrowserExtensionDialog, type BrowserExtensionDialogProps } from './BrowserExtensionDialog';
export { BrowserSetup, type BrowserSetupProps } from './BrowserSetup';
export { DesktopAccessDialog, type DesktopAccessDialogProps } from './DesktopAccessDialog';
export { PermissionStates } from './PermissionStates';
export { usePreferencePush } from './usePreferencePush';
