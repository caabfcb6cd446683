// The wrappers behind answer links, citation chips and created files: opening
// and revealing files and finding an indexed file's current path.
import { invoke } from './bridge';

export interface AnswerServices {
  openPath(path: string): Promise<void>;
  revealInFileManager(path: string): Promise<void>;
  // The path of an indexed file of `workspace`; a file of another workspace is refused.
  getFilePath(fileId: number, workspace: string): Promise<string>;
}

export function answerServices(desktopShell: boolean): AnswerServices {
  return {
    openPath: (path) => (desktopShell ? invoke<void>('open_path', { path }) : Promise.resolve()),
    revealInFileManager: (path) =>
      desktopShell ? invoke<void>('reveal_in_file_manager', { path }) : Promise.resolve(),
    getFilePath: (fileId, workspace) =>
      desktopShell ? invoke<string>('get_file_path', { fileId, workspace }) : Promise.resolve(''),
  };
}
