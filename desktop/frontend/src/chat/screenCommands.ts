// The command invokers that the chat screen's stores run on: history and
// attachment commands through the services object (so a substitute object
// and the dev preview answers apply), and page files read for staging.

import { invoke } from '../services/bridge';
import type { StageAttachmentArgs } from '../services/attachmentServices';
import type { Services } from '../services/services';
import type { CommandInvoker, PageFile } from './composer/composerController';

export function historyInvoker(services: Services): CommandInvoker {
  return (command, args = {}) => {
    switch (command) {
      case 'chat_list_conversations_page':
        return services.chatListConversationsPage(args.cursor, args.limit as number | undefined);
      case 'chat_get_messages_page':
        return services.chatGetMessagesPage(
          args.conversationId as number,
          args.before,
          args.limit as number | undefined,
        );
      case 'chat_get_workspace':
        return services.chatGetWorkspace(args.conversationId as number);
      case 'chat_delete_conversation':
        return services.chatDeleteConversation(args.conversationId as number);
      case 'chat_pick_attachment_paths':
        return services.chatPickAttachmentPaths();
      case 'chat_capture_screenshot':
        return services.chatCaptureScreenshot();
      case 'chat_stage_attachment':
        return services.chatStageAttachment(args as StageAttachmentArgs);
      default:
        return invoke(command, args);
    }
  };
}

const kCannotReadFileText = 'Cannot read file';

// A file of the page (file input, paste, drop) as Base64 without the data
// URL's prefix.
export function readPageFileBase64(file: PageFile): Promise<string> {
  if (typeof Blob === 'undefined' || !(file instanceof Blob)) return Promise.reject(new Error(kCannotReadFileText));
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = typeof reader.result === 'string' ? reader.result : '';
      const comma = url.indexOf(',');
      if (comma < 0) reject(new Error(kCannotReadFileText));
      else resolve(url.slice(comma + 1));
    };
    reader.onerror = () => reject(new Error(kCannotReadFileText));
    reader.readAsDataURL(file);
  });
}
