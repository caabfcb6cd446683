// The wrappers behind answer links, citation chips and created files: opening
// and revealing files and finding an indexed file's current path.
import { invoke } from './bridge';

export interface AnswerServices {
  openPath(path: string): Promise<void>;
  revealInFileManager(path: string): Promise<void>;
  getFilePath(fileId: number): Promise<string>;
}

export function answerServices(desktopShell: boolean): AnswerServices {
  return {
    openPath: (path) => (desktopShell ? invoke<void>('open_path', { path }) : Promise.resolve()),
    revealInFileManager: (path) =>
      desktopShell ? invoke<void>('reveal_in_file_manager', { path }) : Promise.resolve(),
    getFilePath: (fileId) => (desktopShell ? invoke<string>('get_file_path', { fileId }) : Promise.resolve('')),
  };
}
