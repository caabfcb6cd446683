// English texts of the failures and notices a window words from the desktop
// program's own texts (the shell sandbox's set-up, showing a file in its
// folder, the browser host, updates on Linux) and of the built-in skills,
// merged into the English catalogue.
export const noticeTextsEn: Record<string, string> = {
  'chat.sandboxSetup.ownership_unknown': 'The shell sandbox could not be set up: Tarvo could not read the sandbox accounts to check that they are its own ({cause}). Check that the account list named there (or the system’s /etc/passwd and /etc/group) can be read, then ask again.',
  'chat.sandboxSetup.foreign_accounts': 'The shell sandbox could not be set up: Existing Tarvo Shell accounts have no matching local ownership record. They were made for another Tarvo home.',
  'chat.sandboxSetup.outside_roots': 'The shell sandbox could not be set up: the command’s working folder is outside the workspace’s folders. Ask again for a folder of this workspace.',
  'chat.sandboxSetup.home_inside_root': 'The shell sandbox could not be set up: its own state folder lies inside a folder commands may write. Choose a narrower workspace folder, then ask again.',
  'chat.file.no_file_manager': 'No file manager is installed, so the folder cannot be shown. Install one (for example Files, Thunar or PCManFM) and try again.',
  'failure.not_available_here': 'Not available in this version',
  'failure.browser_host_missing': 'The browser host program (Helpers/tarvo-browser-host beside Tarvo) is missing, so no browser can reach Tarvo. Rebuild or reinstall Tarvo.',
  'failure.selected_browser_not_installed': 'The selected browser is not installed. Install it, or choose another browser.',
  'update.install_unsupported': 'This Linux build downloads and verifies updates but does not install them: the package is a Windows installer. Install the new version of Tarvo the way you installed this one.',
  'skills.builtin.computer-use': 'Operates desktop apps on screen when you ask Tarvo to use an app or a browser.',
  'skills.builtin.design-review': 'Reviews the look of documents, slides and interfaces: type, density, hierarchy, alignment and readability.',
  'skills.builtin.documents': 'Creates, edits and reviews Word documents with tables, images, sources and a check of the rendered pages.',
  'skills.builtin.imagegen': 'Generates and edits images, illustrations, diagrams and presentation artwork.',
  'skills.builtin.information-graphics': 'Designs diagrams, comparisons, charts and tables for slides, reports, PDFs and workbooks.',
  'skills.builtin.pdf': 'Reads, creates, exports and checks PDF documents, looking at the rendered pages.',
  'skills.builtin.presentations': 'Creates, edits and reviews editable PowerPoint presentations, with a review of every rendered slide.',
  'skills.builtin.spreadsheets': 'Creates and reviews Excel workbooks with typed values, formulas and a check of the rendered sheets.',
  'skills.builtin.visual-direction': 'Chooses the art direction, structure and visuals for a new deck, report, infographic or prototype.',
  'settings.memory.no_failed_jobs': 'No learning job has failed.',
  'settings.memory.failed_error': 'What failed: {error}',
  'settings.memory.no_error_kept': 'no reason was kept',
  'settings.memory.retry': 'Retry',
  'settings.memory.waiting_recovery': 'Waiting for its request to be settled; Tarvo runs it again by itself, without paying twice.',
};
