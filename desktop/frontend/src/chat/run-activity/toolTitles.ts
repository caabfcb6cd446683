// The words a tool is shown under in a turn's activity: what the tool does,
// in the window's language, never the name the model calls it by. A name the
// table does not know is shown as it came, the only words there are for it.
import type { Locale } from '../../i18n/translate';

type Title = Record<Locale, string>;

export const kToolTitles: Readonly<Record<string, Title>> = {
  semantic_search: { en: 'Search documents', zh: '搜索文档' },
  search_document_graph: { en: 'Search document links', zh: '搜索文档关联' },
  document_outline: { en: 'Read document outline', zh: '查看文档大纲' },
  search_document_units: { en: 'Search within documents', zh: '在文档内搜索' },
  read_document_units: { en: 'Read document sections', zh: '阅读文档段落' },
  query_files: { en: 'Find files', zh: '查找文件' },
  recall_memory: { en: 'Recall memories', zh: '回忆记忆' },
  read_file: { en: 'Read file', zh: '读取文件' },
  view_image: { en: 'View image', zh: '查看图片' },
  generate_image: { en: 'Generate image', zh: '生成图片' },
  verify_document: { en: 'Check document', zh: '检查文档' },
  create_presentation: { en: 'Create presentation', zh: '创建演示文稿' },
  edit_presentation: { en: 'Edit presentation', zh: '编辑演示文稿' },
  download_image: { en: 'Download image', zh: '下载图片' },
  inspect_pdf_images: { en: 'Look at PDF images', zh: '查看 PDF 图片' },
  discover_image_sources: { en: 'Find image sources', zh: '查找图片来源' },
  create_spreadsheet: { en: 'Create spreadsheet', zh: '创建电子表格' },
  edit_office_text: { en: 'Edit document text', zh: '编辑文档文字' },
  inspect_office: { en: 'Read document', zh: '查看文档内容' },
  inspect_presentation: { en: 'Read presentation', zh: '查看演示文稿' },
  edit_presentation_objects: { en: 'Edit slides', zh: '编辑幻灯片' },
  list_dir: { en: 'List folder', zh: '列出文件夹' },
  find_files_on_disk: { en: 'Find files on disk', zh: '在磁盘上查找文件' },
  update_plan: { en: 'Update plan', zh: '更新计划' },
  render_ui: { en: 'Show interactive view', zh: '显示交互内容' },
  browser: { en: 'Use browser', zh: '使用浏览器' },
  cua_repl: { en: 'Use apps', zh: '操作应用' },
  apply_patch: { en: 'Edit files', zh: '编辑文件' },
  convert_file: { en: 'Convert file', zh: '转换文件' },
  shell: { en: 'Run command', zh: '运行命令' },
  write_stdin: { en: 'Send input to command', zh: '向命令发送输入' },
  consult_skill: { en: 'Use skill', zh: '使用技能' },
  install_skill: { en: 'Install skill', zh: '安装技能' },
  check_python_deps: { en: 'Check Python packages', zh: '检查 Python 包' },
  prepare_python_env: { en: 'Prepare Python', zh: '准备 Python 环境' },
  get_workspace_summary: { en: 'Read workspace summary', zh: '查看工作区概况' },
  remember: { en: 'Remember', zh: '记住' },
  forget_memory: { en: 'Forget memory', zh: '删除记忆' },
  search_past_messages: { en: 'Search past chats', zh: '搜索过往对话' },
  load_tools: { en: 'Prepare tools', zh: '准备工具' },
  web_search: { en: 'Search the web', zh: '网页搜索' },
};

export function toolTitle(name: string, locale: Locale): string {
  return Object.hasOwn(kToolTitles, name) ? kToolTitles[name][locale] : name;
}
