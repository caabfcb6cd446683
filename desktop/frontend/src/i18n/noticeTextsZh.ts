// Chinese texts of the failures and notices a window words from the desktop
// program's own texts and of the built-in skills, merged into the Chinese
// catalogue.
export const noticeTextsZh: Record<string, string> = {
  'chat.sandboxSetup.ownership_unknown': '无法设置 Shell 沙盒：Tarvo 无法读取沙盒账户，因而无法确认它们属于自己（{cause}）。请确认其中提到的账户列表（或系统的 /etc/passwd 和 /etc/group）可以读取，然后再问一次。',
  'chat.sandboxSetup.foreign_accounts': '无法设置 Shell 沙盒：已有的 Tarvo Shell 账户没有对应的本机归属记录，它们是为另一个 Tarvo 主目录创建的。',
  'chat.sandboxSetup.outside_roots': '无法设置 Shell 沙盒：命令的工作文件夹不在工作区的文件夹内。请针对此工作区的文件夹再问一次。',
  'chat.sandboxSetup.home_inside_root': '无法设置 Shell 沙盒：它自己的状态文件夹位于命令可写的文件夹内。请选择范围更小的工作区文件夹，然后再问一次。',
  'chat.file.no_file_manager': '未安装文件管理器，无法显示该文件夹。请安装一个（例如 Files、Thunar 或 PCManFM）后重试。',
  'failure.not_available_here': '此版本暂不可用',
  'failure.browser_host_missing': '缺少浏览器宿主程序（Tarvo 旁的 Helpers/tarvo-browser-host），浏览器无法连接 Tarvo。请重新构建或重新安装 Tarvo。',
  'failure.selected_browser_not_installed': '所选浏览器未安装。请安装它，或选择其他浏览器。',
  'update.install_unsupported': '此 Linux 版本会下载并校验更新，但不会安装：更新包是 Windows 安装程序。请按安装当前版本的方式安装新版 Tarvo。',
  'skills.builtin.computer-use': '当你要求 Tarvo 使用某个应用或浏览器时，在屏幕上操作桌面应用。',
  'skills.builtin.design-review': '审阅文档、幻灯片和界面的视觉效果：字体、密度、层次、对齐与可读性。',
  'skills.builtin.documents': '创建、编辑和审阅 Word 文档，含表格、图片、来源，并检查渲染后的页面。',
  'skills.builtin.imagegen': '生成和编辑图片、插图、示意图及演示文稿配图。',
  'skills.builtin.information-graphics': '为幻灯片、报告、PDF 和工作簿设计示意图、对比、图表和表格。',
  'skills.builtin.pdf': '读取、创建、导出并检查 PDF 文档，查看渲染后的页面。',
  'skills.builtin.presentations': '创建、编辑和审阅可编辑的 PowerPoint 演示文稿，并逐页审阅渲染后的幻灯片。',
  'skills.builtin.spreadsheets': '创建和审阅 Excel 工作簿，含类型化数值、公式，并检查渲染后的工作表。',
  'skills.builtin.visual-direction': '为新的演示文稿、报告、信息图或原型选择艺术方向、结构和视觉素材。',
  'settings.memory.no_failed_jobs': '没有失败的学习任务。',
  'settings.memory.failed_error': '失败原因：{error}',
  'settings.memory.no_error_kept': '未记录原因',
  'settings.memory.retry': '重试',
  'settings.memory.waiting_recovery': '正在等待其请求结算；Tarvo 会自行重新运行，不会重复计费。',
};
