// Downloads the model starts from a link it observed in a held tab (an
// address no link of the page names is refused), and their progress.

import { fail } from "./failure.js";
import { heldTab, inEveryFrame } from "./tab_access.js";

function stateOf(item) {
  return {
    download_id: item.id,
    state: item.state,
    url: item.finalUrl || item.url,
    filename: item.filename,
    bytes_received: item.bytesReceived,
    total_bytes: item.totalBytes,
    mime: item.mime,
    error: item.error ?? null,
    exists: item.exists,
  };
}

// Whether a link of the tab's page, in any frame, points at `href`: what
// the model may download is what the page offers, not any address. Each
// frame answers on its own: one that hangs offers nothing.
async function linkedFromPage(env, context, tabId, href) {
  const results = await inEveryFrame(env, context, tabId, "has_link", { url: href });
  return results.some((each) => each.result && each.result.found === true);
}

export function downloadMethods(env) {
  const { chrome } = env;
  return {
    // A link's URL, relative ones read against the tab's page.
    "browser.download": async (context) => {
      const tab = await heldTab(env, context);
      let url;
      try {
        url = new URL(String(context.params.url ?? ""), tab.url || undefined);
      } catch {
        fail("invalid_url", "download URL is missing or invalid");
      }
      if (url.protocol !== "http:" && url.protocol !== "https:") fail("invalid_url", "download URL must resolve to HTTP(S)");
      if (!(await linkedFromPage(env, context, tab.id, url.href))) {
        fail("url_not_on_page", "download takes only the URL of a link on the tab's page: observe the page and use a link's href", { url: url.href, retryable: false });
      }
      context.checkpoint();
      const id = await chrome.downloads.download({ url: url.href, conflictAction: "uniquify" });
      const [item] = await chrome.downloads.search({ id });
      return item ? stateOf(item) : { download_id: id, state: "in_progress", url: url.href };
    },

    "browser.download_status": async (context) => {
      const id = context.params.download_id;
      if (!Number.isSafeInteger(id)) fail("download_id_required", "download_status needs the download_id that download returned");
      const [item] = await chrome.downloads.search({ id });
      if (!item) fail("download_not_found", `No download ${id} is known`);
      return stateOf(item);
    },
  };
}
