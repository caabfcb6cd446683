// The pieces every settings tab is built from.
export { SettingsCard, type SettingsCardProps } from './SettingsCard';
export { SettingsRow, SettingsDivider, permissionKey, type SettingsRowProps } from './SettingsRow';
export { PermissionRow, type PermissionRowProps } from './PermissionRow';
export { ConfirmDialog, useConfirmation, type ConfirmDialogProps, type ConfirmRequest } from './ConfirmDialog';
export { PagedList, usePagedList, type PagedListProps } from './PagedList';
export { ClampedText, type ClampedTextProps } from './ClampedText';
export { kPageSize, lastPageIndex, pageRange, shownPage } from './pagedList';
export { kClampLimit, clampText } from './clampedText';
