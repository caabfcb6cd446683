// The feedback dialog's own texts in both languages, and the labels of the
// categories and statuses the account service uses.
import type { FeedbackCategory } from '../services/feedbackServices';

export const kFeedbackTexts = {
  en: {
    close: 'Close',
    titleCompose: 'Feedback and suggestions',
    titleHistory: 'My feedback',
    titleSent: 'Feedback received',
    pastSubmissions: 'Past submissions',
    intro: 'Tell us what happened or how Tarvo could work better for you.',
    category: 'Category',
    summary: 'Summary',
    summaryPlaceholder: 'For example: indexing did not resume after reconnecting',
    details: 'Details',
    detailsPlaceholder: 'Describe the steps, what you expected, and what happened.',
    notice:
      'Your account email and app version are included. Chats, files and logs are not attached automatically. Do not include passwords or API keys.',
    cancel: 'Cancel',
    send: 'Send feedback',
    submitting: 'Submitting…',
    submitFailed:
      'Submission could not be confirmed. Check sign-in, email verification and your connection, then retry this form.',
    thanks: 'Thank you. You can follow its status in past submissions.',
    reference: 'Reference',
    viewSubmissions: 'View submissions',
    write: 'Write feedback',
    loading: 'Loading…',
    listFailed: 'Could not load submissions. Try again.',
    retry: 'Retry',
    latest: 'Showing your latest 50 submissions.',
    none: 'You have no submissions yet.',
  },
  zh: {
    close: '关闭',
    titleCompose: '反馈与建议',
    titleHistory: '我的反馈',
    titleSent: '反馈已收到',
    pastSubmissions: '提交记录',
    intro: '告诉我们遇到的问题，或希望 Tarvo 改进的地方。',
    category: '反馈类型',
    summary: '简要描述',
    summaryPlaceholder: '例如：索引在网络恢复后没有继续',
    details: '详细说明',
    detailsPlaceholder: '请描述操作步骤、预期结果和实际情况。',
    notice: '将关联你的账户邮箱和应用版本。不会自动附加聊天、文件或日志；请勿填写密码或密钥。',
    cancel: '取消',
    send: '提交反馈',
    submitting: '正在提交…',
    submitFailed: '反馈未确认提交。请检查登录、邮箱验证和网络，然后使用此表单重试。',
    thanks: '感谢你的反馈。你可以在提交记录里查看处理状态。',
    reference: '反馈编号',
    viewSubmissions: '查看提交记录',
    write: '写反馈',
    loading: '正在读取…',
    listFailed: '无法读取提交记录，请重试。',
    retry: '重试',
    latest: '显示最近 50 条反馈。',
    none: '还没有提交过反馈。',
  },
} as const;

export const kCategories: ReadonlyArray<{ value: FeedbackCategory; en: string; zh: string }> = [
  { value: 'bug', en: 'Report a bug', zh: 'Bug 反馈' },
  { value: 'feature', en: 'Suggest a feature', zh: '功能建议' },
  { value: 'business', en: 'Business inquiry', zh: '商业咨询' },
  { value: 'other', en: 'Other', zh: '其他' },
];

export const kStatuses: Readonly<Record<string, { en: string; zh: string }>> = {
  new: { en: 'Submitted', zh: '已提交' },
  in_progress: { en: 'In progress', zh: '处理中' },
  resolved: { en: 'Resolved', zh: '已解决' },
  closed: { en: 'Closed', zh: '已关闭' },
};
