// Texts of the Computer Use card that read differently where capture and
// input need no grants; "{os}" is that platform's name.
import type { Translate, Locale } from '../../i18n/translate';

export type NativeWordingKey =
  | 'permission_setup'
  | 'permission_setup_hint'
  | 'configure_permissions'
  | 'cua_enable_hint'
  | 'permissions_required'
  | 'onboarding_hint'
  | 'request_permissions'
  | 'permissions_hint'
  | 'executor_native';

const kNativeWording: Record<NativeWordingKey, Record<Locale, string>> = {
  permission_setup: { en: 'System access', zh: '系统访问' },
  permission_setup_hint: {
    en: '{os} uses native capture and input, without macOS screen-recording or accessibility grants.',
    zh: '{os} 使用本机截图和输入，无需 macOS 屏幕录制或辅助功能授权。',
  },
  configure_permissions: { en: 'Check system access', zh: '检查系统访问' },
  cua_enable_hint: {
    en: 'Off by default. Enabling requires a local capture check.',
    zh: '默认关闭；启用前需要通过本机截图验证。',
  },
  permissions_required: { en: 'Check system access', zh: '检查系统访问' },
  onboarding_hint: {
    en: 'Check local capture, then confirm enabling. Available system access does not automatically enable Computer Use.',
    zh: '先检查本机截图，再确认启用。系统访问可用不会自动开启 Computer Use。',
  },
  request_permissions: { en: 'Check system access', zh: '检查系统访问' },
  permissions_hint: {
    en: 'Each app still requires approval. Revoking app approvals does not change system settings.',
    zh: '每个应用仍需单独批准；撤销应用批准不会改变系统设置。',
  },
  executor_native: { en: 'Executor: {os} native service', zh: '执行身份：{os} 本机服务' },
};

// `os` is null where the catalogue's own wording applies.
export function cardWording(t: Translate, locale: Locale, os: string | null) {
  return (key: NativeWordingKey): string =>
    os === null ? t(`settings.ui.${key}`) : kNativeWording[key][locale].replace('{os}', os);
}
