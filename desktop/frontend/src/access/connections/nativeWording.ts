// Texts of the Computer Use card that read differently where capture and
// input need no grants (catalogue keys "settings.native.<name>"); "{os}" is
// that platform's name.
import { translate, type Translate, type Locale } from '../../i18n/translate';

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


// `os` is null where the catalogue's own wording applies.
export function cardWording(t: Translate, locale: Locale, os: string | null) {
  return (key: NativeWordingKey): string =>
    os === null ? t(`settings.ui.${key}`) : translate(locale, `settings.native.${key}`, { os });
}
