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
    en: '{os} asks for no screen-recording or accessibility permission; Tarvo reads other apps through the accessibility bus (AT-SPI), which must be enabled.',
    zh: '{os} 无需屏幕录制或辅助功能授权；Tarvo 通过辅助功能总线（AT-SPI）读取其他应用，需先启用它。',
  },
  configure_permissions: { en: 'Check system access', zh: '检查系统访问' },
  cua_enable_hint: {
    en: 'Off by default. Enabling requires a local capture check.',
    zh: '默认关闭；启用前需要通过本机截图验证。',
  },
  permissions_required: { en: 'Check system access', zh: '检查系统访问' },
  onboarding_hint: {
    en: 'Check local capture, then confirm enabling. Available system access does not automatically enable Computer Use.',
    zh: '先检查本机截图，再确认启用。系统访问可用不会自动开启电脑操作。',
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
