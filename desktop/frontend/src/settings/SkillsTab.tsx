// The Skills tab of the settings page: every skill a chat can use, where it
// comes from and whether its Python environment is made; a folder can be
// installed as a skill and a skill the user installed can be removed.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useI18n } from '../i18n/I18nProvider';
import type { SkillSummary } from '../services/skillServices';
import { services as defaultServices, type Services } from '../services/services';
import { kNoNotice, shownNotice, type ShownNotice } from '../i18n/shownNotice';
import { failureText } from '../workspace/failureText';
import { ClampedText, SettingsCard, useConfirmation } from './blocks';

export interface SkillsTabProps {
  services?: Services;
}

const kSourceKeys: Record<string, string> = {
  builtin: 'settings.skills.source_builtin',
  user: 'settings.skills.source_user',
  workspace: 'settings.skills.source_workspace',
};

const kPythonKeys: Record<string, string> = {
  ready: 'settings.skills.python_ready',
  not_prepared: 'settings.skills.python_not_prepared',
  not_needed: 'settings.skills.python_not_needed',
};

function useSkillList(services: Services) {
  const [skills, setSkills] = useState<SkillSummary[] | null>(null);
  const [error, setError] = useState('');
  const mounted = useRef(true);
  const reload = useCallback(async () => {
    try {
      const listed = await services.listSkills();
      if (mounted.current) {
        setSkills(listed);
        setError('');
      }
    } catch (failure) {
      if (mounted.current) setError(failureText(failure));
    }
  }, [services]);
  useEffect(() => {
    mounted.current = true;
    void reload();
    return () => {
      mounted.current = false;
    };
  }, [reload]);
  return { skills, error, reload, mounted };
}

function SkillRow({ skill, onRemove }: { skill: SkillSummary; onRemove: (opener: HTMLElement) => void }) {
  const { t } = useI18n();
  const python = kPythonKeys[skill.python_env];
  // A built-in skill's record speaks to the model in English; the list says
  // what it does in the window's language.
  const builtinKey = `skills.builtin.${skill.name}`;
  const worded = skill.source === 'builtin' ? t(builtinKey) : builtinKey;
  const description = worded !== builtinKey ? worded : skill.description;
  return (
    <li className="settings-list-item skill-row" data-skill={skill.name}>
      <div className="skill-row-text">
        <div className="settings-heading-row">
          <span className="settings-label skill-name">{skill.name}</span>
          <span className="settings-badge skill-source">{t(kSourceKeys[skill.source] ?? 'settings.skills.source_user')}</span>
        </div>
        {description ? <ClampedText className="settings-description" text={description} /> : null}
        {python && skill.python_env !== 'not_needed' ? (
          <p className={`settings-description skill-python skill-python-${skill.python_env}`}>{t(python)}</p>
        ) : null}
      </div>
      {skill.removable ? (
        <button
          type="button"
          className="settings-button settings-button-small settings-button-danger"
          aria-label={t('settings.skills.remove_named', { name: skill.name })}
          onClick={(event) => onRemove(event.currentTarget)}
        >
          {t('settings.skills.remove')}
        </button>
      ) : null}
    </li>
  );
}

export function SkillsTab({ services = defaultServices }: SkillsTabProps) {
  const { t } = useI18n();
  const { skills, error, reload, mounted } = useSkillList(services);
  // Kept as what to say, not as text, so a notice shown before the language
  // switch follows it.
  const [notice, setNotice] = useState<ShownNotice>(kNoNotice);
  const [installing, setInstalling] = useState(false);
  const confirmation = useConfirmation();

  const install = async () => {
    setNotice(kNoNotice);
    setInstalling(true);
    try {
      const folder = await services.pickFolder();
      if (!folder) return;
      const installed = await services.installSkill(folder);
      await reload();
      if (mounted.current) setNotice({ key: 'settings.skills.installed', values: { name: installed.name } });
    } catch (failure) {
      if (mounted.current) setNotice({ text: failureText(failure) });
    } finally {
      if (mounted.current) setInstalling(false);
    }
  };

  const remove = (skill: SkillSummary, opener: HTMLElement) =>
    confirmation.ask({
      title: t('settings.skills.remove_title', { name: skill.name }),
      description: t('settings.skills.remove_hint', { root: skill.root }),
      opener,
      action: async () => {
        const removed = await services.uninstallSkill(skill.name);
        await reload();
        if (mounted.current) {
          setNotice({ key: removed ? 'settings.skills.removed' : 'settings.skills.not_removed', values: { name: skill.name } });
        }
      },
    });

  return (
    <div className="settings-tab-body">
      <SettingsCard title={t('settings.skills.title')} description={t('settings.skills.hint')}>
        <div className="skill-actions">
          <button type="button" className="settings-button" disabled={installing} onClick={() => void install()}>
            {t(installing ? 'settings.ui.working' : 'settings.skills.install')}
          </button>
        </div>
        <p className="settings-notice" role="status" aria-live="polite">
          {shownNotice(t, notice)}
        </p>
        {error ? (
          <p className="settings-error" role="alert">
            {error}
          </p>
        ) : null}
        {skills === null ? (
          error ? null : <p className="settings-empty">{t('settings.ui.loading')}</p>
        ) : skills.length === 0 ? (
          <p className="settings-empty">{t('settings.skills.empty')}</p>
        ) : (
          <ul className="settings-list skill-list" aria-label={t('settings.skills.title')}>
            {skills.map((skill) => (
              <SkillRow key={`${skill.source}:${skill.name}`} skill={skill} onRemove={(opener) => remove(skill, opener)} />
            ))}
          </ul>
        )}
      </SettingsCard>
      {confirmation.dialog}
    </div>
  );
}

export default SkillsTab;
