// The walkthrough's own texts, English and Chinese, shared by the dialog, its
// steps and its tests.

import { failureText } from '../workspace/failureText';
import type { StepId, TopicId } from './welcomeSteps';

export interface Text {
  en: string;
  zh: string;
}

// A failure the program reports reads the same in both languages.
export function failureOf(failure: unknown): Text {
  const text = failureText(failure);
  return { en: text, zh: text };
}

export const kStageLabels: readonly Text[] = [
  { en: 'Start', zh: '唤起' },
  { en: 'Learn', zh: '了解' },
  { en: 'Workspace', zh: '工作区' },
  { en: 'Account', zh: '账户' },
  { en: 'Access', zh: '授权' },
  { en: 'Ask', zh: '提问' },
];

export const kTopicLabels: Record<TopicId, Text> = {
  'about-workspace': { en: 'Workspaces', zh: '工作区' },
  'about-files': { en: 'Local file tree', zh: '本地文件树' },
  'about-screenshot': { en: 'Quick screenshots', zh: '快速截图' },
  'about-computer': { en: 'Computer Use', zh: '电脑操作' },
  'about-web': { en: 'Web search', zh: '联网搜索' },
  'about-presentations': { en: 'Create presentations', zh: '创建 PPT' },
  'about-memory': { en: 'Memory', zh: '记忆系统' },
};

export const kTitles: Record<StepId, Text> = {
  summon: { en: 'A shortcut to what matters.', zh: '随手唤起，即刻开始。' },
  'about-workspace': { en: 'A workspace. A clear focus.', zh: '一个工作区，一份清晰的范围。' },
  'about-files': { en: 'Familiar folders. Traceable answers.', zh: '熟悉的目录，找得到的来源。' },
  'about-screenshot': { en: 'See it. Capture it. Ask Tarvo.', zh: '看到问题，截图就能问。' },
  'about-computer': { en: 'Let Tarvo work alongside you.', zh: '把桌面上的步骤，交给 Tarvo。' },
  'about-web': { en: 'Search the web. Follow the sources.', zh: '查找新信息，也看清来源。' },
  'about-presentations': { en: 'From source material to a presentation.', zh: '从手头资料，到一份演示文稿。' },
  'about-memory': { en: 'New conversations. Familiar context.', zh: '新的对话，延续你的习惯。' },
  workspace: { en: 'Bring your files into focus.', zh: '先连接你的资料。' },
  account: { en: 'Connect your Tarvo account', zh: '连接你的 Tarvo 账户' },
  permissions: { en: 'Set up access before you begin', zh: '先把常用权限准备好' },
  chat: { en: 'Send your first message', zh: '发送第一条消息' },
};

export const kProgressLabel = { en: 'Getting started steps', zh: '入门步骤' };
export const kLanguageLabel = { en: 'Language', zh: '语言' };
export const kTopicChooserLabel = { en: 'Choose a feature introduction', zh: '选择功能介绍' };
export const kBack = { en: 'Back', zh: '上一步' };
export const kLater = { en: 'Continue later', zh: '稍后继续' };
export const kReopenNote = {
  en: 'Reopen from Settings above the Spotlight input.',
  zh: '可从聚焦搜索上栏的设置重新打开。',
};
export const kDialogLabel = { en: 'Welcome to Tarvo', zh: '欢迎使用 Tarvo' };

export const kSummonText = {
  en: 'Tarvo lives in your system tray. Summon it with a shortcut, then press Esc to return to your work.',
  zh: 'Tarvo 常驻在系统托盘。用快捷键唤起它，按 Esc 即可回到手头的工作。',
};
export const kGetToKnow = { en: 'Get to know Tarvo', zh: '了解 Tarvo' };
export const kNextPrefix = { en: 'Next: ', zh: '继续：' };
export const kToWorkspace = { en: 'Create or choose a workspace', zh: '创建或选择工作区' };

export const kWorkspaceIntro = {
  en: 'Add one or more folders, then review and confirm to continue. Tarvo works within your authorized folders. Source files stay local.',
  zh: '添加一个或多个文件夹，确认后继续。Tarvo 只在你授权的文件夹内工作，源文件保留在本地。',
};
export const kWorkspaceNote = {
  en: 'When AI works with relevant files, the needed content is sent to Tarvo. Manage authorized folders in Workspaces at any time.',
  zh: 'AI 处理相关文件时，所需内容会发送给 Tarvo。你可以随时在“工作区”中管理已授权的文件夹。',
};

export const kAccountText = {
  en: 'Sign in or create an account to use managed models and plans. No API key or provider address is needed.',
  zh: '登录或注册账户即可使用托管模型和套餐，无需 API 密钥或服务地址。',
};
export const kSignIn = { en: 'Sign in / Register', zh: '登录 / 注册' };

export const kChatText = {
  en: 'Your workspace is ready. Type a question in Spotlight and press Enter. This guide completes after a successful response.',
  zh: '工作区已就绪。在聚焦搜索中输入问题并按回车。收到一次成功的回答后，本指南即完成。',
};
export const kChatTry = {
  en: 'Try: How can you help me organize this workspace?',
  zh: '试试：你能怎样帮我整理这个工作区？',
};
export const kStartAsking = { en: 'Start asking', zh: '开始提问' };

export const kWorkspaceLabel = { en: 'Workspace', zh: '工作区' };
export const kChooseWorkspace = { en: 'Choose workspace', zh: '选择工作区' };
export const kCreateWorkspace = { en: 'Create workspace', zh: '创建工作区' };
export const kCreating = { en: 'Creating…', zh: '正在创建…' };
export const kCancel = { en: 'Cancel', zh: '取消' };
export const kWorkspaceName = { en: 'Workspace name', zh: '工作区名称' };
export const kNamePlaceholder = { en: 'e.g. Research', zh: '例如：研究资料' };
export const kLoadingWorkspaces = { en: 'Loading workspaces…', zh: '正在加载工作区…' };
export const kEnterName = { en: 'Enter a workspace name.', zh: '请输入工作区名称。' };
export const kNameTaken = {
  en: 'That workspace already exists. Choose it or use a different name.',
  zh: '该工作区已存在。请直接选择它，或换一个名称。',
};

export const kLoadingFolders = { en: 'Loading folders…', zh: '正在加载文件夹…' };
export const kFoldersLabel = { en: 'Workspace folders', zh: '工作区文件夹' };
export const kAdded = { en: 'Added', zh: '已添加' };
export const kRemove = { en: 'Remove ', zh: '移除 ' };
export const kAddFolder = { en: 'Add folder', zh: '添加文件夹' };
export const kSelecting = { en: 'Selecting…', zh: '正在选择…' };
export const kConfirmFolders = { en: 'Confirm and continue', zh: '确认并继续' };
export const kSaving = { en: 'Saving…', zh: '正在保存…' };
export const kRetry = { en: 'Retry', zh: '重试' };
export const kPartialSave = {
  en: 'Some folders could not be saved. Retry to save the remaining folders. ',
  zh: '未能保存全部文件夹，请重试。已保存的文件夹会保留。',
};

export function folderCount(count: number, locale: 'en' | 'zh'): string {
  if (locale === 'zh') return `已选择 ${count} 个文件夹`;
  return `${count} ${count === 1 ? 'folder' : 'folders'} selected`;
}

export const kFolderSeparator = ' · ';
