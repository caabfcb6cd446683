// The skill commands of the settings page: the skills a chat can use, and
// installing a folder or removing an installed skill. A dev preview lists the
// built-in skills and keeps what it installs only in memory.

import { invoke } from './bridge';

export type SkillSource = 'builtin' | 'user' | 'workspace';
export type PythonEnvState = 'not_needed' | 'ready' | 'not_prepared';

export interface SkillSummary {
  name: string;
  description: string;
  root: string;
  has_scripts: boolean;
  script_count: number;
  source: SkillSource;
  removable: boolean;
  python_env: PythonEnvState;
}

export interface SkillServices {
  listSkills(): Promise<SkillSummary[]>;
  installSkill(source: string): Promise<SkillSummary>;
  // False when no installed skill of that name was there.
  uninstallSkill(name: string): Promise<boolean>;
}

function previewSkill(name: string, description: string): SkillSummary {
  return {
    name,
    description,
    root: `bundled/${name}`,
    has_scripts: false,
    script_count: 0,
    source: 'builtin',
    removable: false,
    python_env: 'not_needed',
  };
}

function previewSkills(): SkillServices {
  let skills: SkillSummary[] = [
    previewSkill('documents', 'Create and edit Word documents.'),
    previewSkill('pdf', 'Read and make PDF files.'),
  ];
  return {
    listSkills: () => Promise.resolve(skills.map((skill) => ({ ...skill }))),
    installSkill: (source) => {
      const name = source.split('/').filter(Boolean).pop() ?? 'skill';
      const skill: SkillSummary = { ...previewSkill(name, ''), root: source, source: 'user', removable: true };
      skills = [...skills.filter((known) => known.name !== name), skill].sort((a, b) => (a.name < b.name ? -1 : 1));
      return Promise.resolve({ ...skill });
    },
    uninstallSkill: (name) => {
      const before = skills.length;
      skills = skills.filter((skill) => !(skill.name === name && skill.removable));
      return Promise.resolve(skills.length !== before);
    },
  };
}

export function skillServices(desktopShell: boolean): SkillServices {
  if (!desktopShell) return previewSkills();
  return {
    listSkills: () => invoke<SkillSummary[]>('list_skills'),
    installSkill: (source) => invoke<SkillSummary>('install_skill_cmd', { source, overwrite: false }),
    uninstallSkill: (name) => invoke<boolean>('uninstall_skill_cmd', { name }),
  };
}
