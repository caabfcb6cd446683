// Connects the folder status and the index job, which speak in command and
// event names, to the members of a services object.

import type { Services } from '../services/services';
import type { Ending } from '../services/subscription';
import type { FolderStatusDependencies } from './folderStatus';
import type { IndexJobDependencies } from './indexJob';
import { kDocMetaProgressEvent, kEmbedProgressEvent } from './indexProgress';

type Args = Record<string, unknown> | undefined;

function text(args: Args, name: string): string {
  const value = args?.[name];
  return typeof value === 'string' ? value : '';
}

function commandsOf(services: Services): Record<string, (args: Args) => Promise<unknown>> {
  return {
    account_status: () => services.accountStatus(),
    add_root: (args) => services.addRoot(text(args, 'workspace'), text(args, 'path')),
    scan_workspace: (args) => services.scanWorkspace(text(args, 'workspace'), null),
    automatic_index_status: (args) => services.automaticIndexStatus(text(args, 'workspace')),
    workspace_index_status: (args) => services.workspaceIndexStatus(text(args, 'workspace')),
  };
}

export function panelInvoke(services: Services): (command: string, args?: Args) => Promise<unknown> {
  const commands = commandsOf(services);
  return (command, args) => {
    const run = Object.prototype.hasOwnProperty.call(commands, command) ? commands[command] : undefined;
    return run ? run(args) : Promise.reject(new Error(`The workspaces panel has no command ${command}`));
  };
}

export function folderStatusDependencies(services: Services): FolderStatusDependencies {
  const noEnding: Ending = () => {};
  return {
    invoke: panelInvoke(services),
    followEvent: (event, handler) => {
      if (event === kDocMetaProgressEvent) return services.onDocMetaProgress(handler);
      if (event === kEmbedProgressEvent) return services.onEmbedProgress(handler);
      return noEnding;
    },
  };
}

export function indexJobDependencies(services: Services, reloadStatus: () => void): IndexJobDependencies {
  return {
    invoke: panelInvoke(services),
    pickFolder: () => services.pickFolder(),
    followScanProgress: (handler) => services.onScanProgress(handler),
    reloadStatus,
  };
}
