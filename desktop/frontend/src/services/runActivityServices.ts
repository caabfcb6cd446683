// The run-activity command wrappers of the services object: the previews of
// the files a turn created. A dev preview has no files to show, so both fail
// there through the invoke wrapper.
import { invoke } from './bridge';

export interface RunActivityServices {
  // The slide image paths of a presentation, checked against the folder its
  // verification wrote.
  presentationPreviews(path: string, qaDir: string): Promise<string[]>;
  // A created image or a rendered slide as a URL for an image element.
  artifactImagePreview(path: string): Promise<string>;
}

export function runActivityServices(_desktopShell: boolean): RunActivityServices {
  return {
    presentationPreviews: (path, qaDir) => invoke<string[]>('presentation_previews', { path, qaDir }),
    artifactImagePreview: (path) => invoke<string>('artifact_image_preview', { path }),
  };
}
