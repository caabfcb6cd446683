// The paragraphs of the seven feature topics, with the bold lead-ins of the
// notes that carry one.

import type { ReactNode } from 'react';
import type { Locale } from '../i18n/translate';
import type { TopicId } from './welcomeSteps';
import type { Text } from './welcomeTexts';

interface Paragraph {
  bold?: Text;
  text: Text;
}

export const kTopicParagraphs: Record<TopicId, readonly Paragraph[]> = {
  'about-workspace': [
    {
      text: {
        en: 'Group the folders you need for study, research or work. Each workspace can connect several folders; switching workspaces changes your file-retrieval scope.',
        zh: '把学习、研究或工作需要的文件夹归在一起。每个工作区可以连接多个文件夹；切换工作区，检索文件的范围也随之改变。',
      },
    },
    {
      text: {
        en: 'Creating a workspace does not move or copy source files. Switch the example above to see the scope change.',
        zh: '创建工作区不会移动或复制源文件。切换上方的示例，看看范围如何变化。',
      },
    },
  ],
  'about-files': [
    {
      text: {
        en: 'The local file tree keeps the hierarchy of authorized folders, helping Tarvo find material and return file sources you can open.',
        zh: '本地文件树保留已授权文件夹的层级，帮助 Tarvo 找到资料，并给出可以打开的文件来源。',
      },
    },
    {
      bold: { en: 'Source files and indexes stay on your computer.', zh: '源文件和索引保留在你的电脑上。' },
      text: {
        en: ' Authorized folders are scanned after verified sign-in. Content needed for AI file understanding is sent to Tarvo.',
        zh: '完成登录验证后才会扫描已授权的文件夹。AI 理解文件所需的内容会发送给 Tarvo。',
      },
    },
  ],
  'about-screenshot': [
    {
      text: {
        en: 'In Tarvo, click the camera beside the input or press Ctrl+Shift+S to attach a screenshot of the current display. Add your question, review the image, then send.',
        zh: '在 Tarvo 中点击输入框旁的相机，或按 Ctrl+Shift+S，即可附加当前屏幕的截图。写下问题、确认图片后再发送。',
      },
    },
    {
      text: {
        en: 'No permission is asked: the screen is captured as soon as you ask. Screenshots are only sent when you send your message, as context for AI.',
        zh: '无需任何授权：你一要求就会截取屏幕。截图只会在你发送消息时作为 AI 的上下文一并发送。',
      },
    },
  ],
  'about-computer': [
    {
      text: {
        en: 'Describe your goal and let Tarvo inspect app interfaces and work with the mouse and keyboard. Try: Open Calendar and summarize my schedule for this week.',
        zh: '描述你的目标，让 Tarvo 查看应用界面，并用鼠标和键盘完成操作。试试：打开日历，总结我本周的日程。',
      },
    },
    {
      text: {
        en: 'Enable Computer Use in the Access step. No permission is asked, but the accessibility bus (AT-SPI) must be enabled so Tarvo can read the apps. Screenshots from the task may be sent to the AI service. You can stop the task at any time.',
        zh: '在“授权”步骤中启用电脑操作。无需授予任何权限，但需启用辅助功能总线（AT-SPI），Tarvo 才能读取应用界面。任务中的截图可能会发送给 AI 服务。你可以随时停止任务。',
      },
    },
  ],
  'about-web': [
    {
      text: {
        en: 'Ask Tarvo to search the web for recent information, compare material and organize an answer with sources. Try: Find recent research on this topic and include the original sources.',
        zh: '让 Tarvo 联网查找最新信息、对比资料，并整理出附带来源的回答。试试：查找这个主题的最新研究，并附上原始来源。',
      },
    },
    {
      text: {
        en: 'Use web search for public information. Connect the Chrome extension to work with signed-in pages. Check source dates for time-sensitive information.',
        zh: '联网搜索适用于公开信息。连接 Chrome 扩展后，可以处理已登录的网页。时效性强的信息请留意来源日期。',
      },
    },
  ],
  'about-presentations': [
    {
      text: {
        en: 'Describe your topic, audience and slide count. Tarvo can use workspace material to organize the story and create a PPTX, then revise its text, imagery or charts with you.',
        zh: '说明主题、受众和页数。Tarvo 可以用工作区的资料梳理内容、生成 PPTX，再和你一起修改文字、图片或图表。',
      },
    },
    {
      text: {
        en: 'Try: Turn this report into a six-slide project update and keep the data sources. Preview the result, then open the file to check the final layout.',
        zh: '试试：把这份报告做成六页的项目进展汇报，并保留数据来源。先预览结果，再打开文件检查最终版式。',
      },
    },
  ],
  'about-memory': [
    {
      text: {
        en: 'Memory is on by default, with no setup needed. Tarvo learns preferences and context from what you share, so new conversations can pick up where you left off.',
        zh: '记忆默认开启，无需设置。Tarvo 会从你分享的内容中了解偏好和背景，新的对话也能接着上次继续。',
      },
    },
    {
      text: {
        en: 'Tell Tarvo “Remember this” or “Forget this” to manage individual memories.',
        zh: '对 Tarvo 说“记住这个”或“忘掉这个”，即可管理单条记忆。',
      },
    },
    {
      bold: { en: 'Conversations and memories are stored locally.', zh: '对话和记忆保存在本地。' },
      text: {
        en: ' Relevant content is sent for AI processing; account and billing-usage records are stored by the service.',
        zh: '相关内容会发送给 AI 处理；账户和计费用量记录由服务端保存。',
      },
    },
  ],
};

export function TopicBody({ topic, locale }: { topic: TopicId; locale: Locale }): ReactNode {
  return kTopicParagraphs[topic].map((paragraph, index) => (
    <p key={index} className={index === 0 ? 'welcome-text' : 'welcome-note'}>
      {paragraph.bold && <strong>{paragraph.bold[locale]}</strong>}
      {paragraph.text[locale]}
    </p>
  ));
}
