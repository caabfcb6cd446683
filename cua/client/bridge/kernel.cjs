// The computer-use kernel's bridge script. Node.js runs it confined (a
// bubblewrap sandbox and Node's permission model); it evaluates the model's
// cells one at a time in one persistent isolated context, gives them the
// computer-use API, and turns every operation on an application into a
// `host` frame for the desktop program, which decides and performs it.
'use strict';

const HOST_PLATFORM = '@TARVO_CUA_PLATFORM@';

const MAX_OUTPUT = 12 * 1024 * 1024;
const MAX_INPUT_FRAME = 20 * 1024 * 1024;
const MAX_TEXT_BLOCK = 32 * 1024;
const MAX_TEXT_CELL = 64 * 1024;
const MAX_IMAGE_BYTES = 8 * 1024 * 1024;
const MAX_TRACE = 12;
const TEXT_NOTICE = '\n[Text output truncated: 32 KiB per block, 64 KiB per cell. Observations already emit text/images; print selected state text, not screenshot bytes.]';
const CELL_FILE = 'tarvo-cua-cell.js';
const UNAWAITED = 'Unawaited asynchronous operations are not allowed; kernel discarded';
const LUMEN_MODULE = '@duz/lumen';
const LUMEN_URL = 'tarvo:cua-lumen';
const LUMEN_SYMBOL = 'tarvo.cua.lumen';
// The desktop program's own port keeps the identifier guard of the
// platforms it was designed for.
const IDENTITY_GUARD = HOST_PLATFORM === 'windows' || HOST_PLATFORM === 'macos' || HOST_PLATFORM === 'linux';

if (!process.permission || process.permission.has('fs.read')) {
  throw new Error('CUA kernel requires Node filesystem permissions to be denied');
}

const fs = require('node:fs');
const vm = require('node:vm');
const repl = require('node:repl');
const crypto = require('node:crypto');
const Module = require('node:module');
const { PassThrough } = require('node:stream');
const { AsyncLocalStorage } = require('node:async_hooks');

function exitRuntime(reason) {
  try {
    fs.writeSync(2, 'TARVO_CUA_RUNTIME_EXIT:' + reason + '\n');
  } catch {
    // Nothing more can be said; the exit status still tells.
  }
  process.exit(2);
}

// Every text leaves well formed: half of a surrogate pair, which model code
// gets by cutting a string, becomes U+FFFD rather than an escape that no
// strict reader of the frame takes.
function wellFormed(key, value) {
  if (typeof value === 'string') return value.toWellFormed();
  if (value !== null && typeof value === 'object' && !Array.isArray(value) &&
      !Object.keys(value).every((name) => name.isWellFormed())) {
    return Object.fromEntries(Object.entries(value).map(([name, item]) => [name.toWellFormed(), item]));
  }
  return value;
}

function send(frame) {
  process.stdout.write(JSON.stringify(frame, wellFormed) + '\n');
}

const executionScope = new AsyncLocalStorage();
let active = null;
let executionCount = 0;
let nextRequest = 1;
const pending = new Map();
let openOperations = 0;
const sleepingTimers = new Map();
const hostFailureIdentity = new WeakMap();
// Failed replies whose error the cells' side has not yet registered.
const failedReplies = new Map();
const kernelEpoch = crypto.randomUUID();
let startupDocsPending = true;

// ---------------------------------------------------------------- outputs

function jsonSize(value) {
  return Buffer.byteLength(JSON.stringify(value), 'utf8');
}

function textSize(text) {
  return jsonSize({ type: 'text', text });
}

const NOTICE_SIZE = textSize(TEXT_NOTICE);

function appendBlock(block) {
  if (!active) throw new Error('No active execution');
  if (block.type === 'image') {
    if (active.imageUrls.has(block.data_url)) return;
  }
  const size = jsonSize(block);
  if (active.outputBytes + size > MAX_OUTPUT) throw new Error('CUA output limit exceeded');
  if (block.type === 'image') active.imageUrls.add(block.data_url);
  active.outputBytes += size;
  active.outputs.push(block);
}

// The longest prefix of `bytes` no longer than `length` that ends on a
// character boundary.
function prefixText(bytes, length) {
  let end = length;
  while (end > 0 && end < bytes.length && (bytes[end] & 0xc0) === 0x80) end -= 1;
  return bytes.subarray(0, end).toString('utf8');
}

function appendText(text) {
  if (!active) throw new Error('No active execution');
  if (typeof text !== 'string') throw new Error('Text output must be a string');
  if (text.length === 0) return;
  const remaining = MAX_TEXT_CELL - active.textBytes;
  const ordinary = Math.min(MAX_TEXT_BLOCK, remaining) - (active.textLimitNotified ? 0 : NOTICE_SIZE);
  const size = textSize(text);
  if (size <= ordinary) {
    appendBlock({ type: 'text', text });
    active.textBytes += size;
    return;
  }
  const limit = Math.min(MAX_TEXT_BLOCK, remaining);
  if (limit < NOTICE_SIZE) return;
  const bytes = Buffer.from(text, 'utf8');
  let low = 0;
  let high = bytes.length;
  let kept = '';
  while (low <= high) {
    const middle = Math.floor((low + high) / 2);
    const prefix = prefixText(bytes, middle);
    if (textSize(prefix + TEXT_NOTICE) <= limit) {
      kept = prefix;
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  const emitted = kept + TEXT_NOTICE;
  appendBlock({ type: 'text', text: emitted });
  active.textBytes += textSize(emitted);
  active.textLimitNotified = true;
}

const IMAGE_TYPES = ['image/png', 'image/jpeg', 'image/webp', 'image/gif'];
const DATA_URL = /^data:(image\/(?:png|jpeg|webp|gif));base64,[A-Za-z0-9+/]+={0,2}$/;

function imageDataUrl(payload) {
  let url = payload;
  if (payload !== null && typeof payload === 'object' && !Array.isArray(payload)) {
    if (typeof payload.data_url === 'string') url = payload.data_url;
    else if (typeof payload.image_url === 'string') url = payload.image_url;
    else if (typeof payload.url === 'string') url = payload.url;
    else if ('bytes' in payload) {
      const bytes = payload.bytes;
      if (!Array.isArray(bytes) || bytes.length > MAX_IMAGE_BYTES ||
          !bytes.every((b) => Number.isInteger(b) && b >= 0 && b <= 255)) {
        throw new Error('Invalid image bytes');
      }
      const mime = payload.mimeType === undefined ? 'image/png' : payload.mimeType;
      if (!IMAGE_TYPES.includes(mime)) throw new Error('Unsupported image type');
      url = 'data:' + mime + ';base64,' + Buffer.from(bytes).toString('base64');
    }
  }
  if (typeof url !== 'string' || !DATA_URL.test(url)) throw new Error('emitImage requires image data');
  return url;
}

function appendImage(payload) {
  const url = imageDataUrl(payload);
  appendBlock({ type: 'image', data_url: url, mime_type: url.slice(5, url.indexOf(';')) });
}

// ---------------------------------------------------------------- bridge

function operationSettled() {
  openOperations -= 1;
}

function startSleep(payload, settle) {
  const ms = payload && payload.ms;
  if (!payload || !Number.isSafeInteger(payload.id) || typeof ms !== 'number' || !Number.isFinite(ms) ||
      ms < 0 || ms > 2147483647) {
    throw new Error('Invalid sleep duration');
  }
  openOperations += 1;
  const timer = setTimeout(() => {
    sleepingTimers.delete(payload.id);
    operationSettled();
    settle(JSON.stringify({ result: true }));
  }, ms);
  sleepingTimers.set(payload.id, { timer, settle });
}

function clearSleep(payload) {
  const sleeping = payload && sleepingTimers.get(payload.id);
  if (!sleeping) return;
  clearTimeout(sleeping.timer);
  sleepingTimers.delete(payload.id);
  operationSettled();
  sleeping.settle(JSON.stringify({ result: false }));
}

function startHostRequest(payload, settle) {
  if (!payload || typeof payload.method !== 'string') throw new Error('Invalid host request');
  const id = nextRequest++;
  const operation = { method: payload.method, status: 'pending' };
  active.hostOperations.push(operation);
  if (active.hostOperations.length > MAX_TRACE) active.hostOperations.shift();
  active.hostOperationCount += 1;
  openOperations += 1;
  pending.set(id, { execution: active.id, settle, operation });
  send({ type: 'host', execution: active.id, id, method: payload.method,
    params: payload.params === undefined ? {} : payload.params });
}

// The one way from the cells' context to the process: JSON text in, JSON
// text out, so no object of this realm reaches a cell.
function bridge(kind, payloadText, settle) {
  try {
    if (!active || executionScope.getStore() !== active.id) throw new Error('Execution is no longer active');
    const payload = payloadText === undefined ? undefined : JSON.parse(String(payloadText));
    switch (kind) {
      case 'text': appendText(payload); return '{"ok":true,"value":null}';
      case 'image': appendImage(payload); return '{"ok":true,"value":null}';
      case 'sleep': startSleep(payload, settle); return '{"ok":true,"pending":true}';
      case 'clearSleep': clearSleep(payload); return '{"ok":true,"value":null}';
      case 'host': startHostRequest(payload, settle); return '{"ok":true,"pending":true}';
      default: throw new Error('Unknown bridge operation');
    }
  } catch (error) {
    return JSON.stringify({ error: String(error && error.message) });
  }
}

// Registers the cells' error object made for a failed reply, so the cell
// result can name the request; cell code cannot reach this.
function relayHostError(error, requestId) {
  const scope = failedReplies.get(requestId);
  if (scope === undefined) return;
  failedReplies.delete(requestId);
  if ((typeof error === 'object' || typeof error === 'function') && error !== null) {
    hostFailureIdentity.set(error, { scope, id: requestId });
  }
}

// ---------------------------------------------------------------- docs

const DOCS = [
  'Tarvo persistent Computer Use JavaScript kernel.',
  'On this Linux desktop, target apps by their canonical executable paths (for example /usr/bin/gedit) or by the ids that cua.listApps and cua.getState report; never guess a path. Shortcuts use Ctrl; the Super key is "super". Privileged windows and the lock screen need the user: ask instead of working around them. Controls carry automation_id metadata where the application exposes one; take element indices only from the current observation.',
  'app.expectIndex(index, expected) checks native fields of one observed control exactly (value, enabled, nativeName; at most 4096 bytes of JSON). It is not global uniqueness, raw-text or task-completion proof.',
  'Task fidelity: do exactly what the user asked, in the application they named; report what you could not do instead of substituting another action.',
  'First call: var app = await cua.getApp("<id or canonical path>") resolves, observes and emits the app\'s accessibility state and its screenshot. cua.getState() lists the apps; cua.listApps({query, limit}) filters them (limit 1 to 50).',
  'Literal units: const unit = await app.prepareLiteralUnit(index, {literal, transport: "setValue"}) prepares an exact whole-field replacement on an observed control; await unit.execute() runs it once and reports a receipt; await unit.cancel() releases it. While a unit is active, unrelated mutations are blocked.',
  'Text versus keys: typeText inserts literal text at an editable insertion target; pressKey sends keys and chords ("ctrl+s", "Return"). typeText is not a command-key fallback.',
  'Choose the application the task names; use cua.listApps with a query to find its observed identity.',
  'Every result carries kernel_context: bindings persist across cells and turns within one kernel; use var for handles you reuse and a new var name when acquiring again. kernel_context is execution metadata only, not authorization or observation freshness.',
  'Observation methods: app.getAXState() returns the accessibility text; app.getState() returns an object with text, controls, screenshot and tokens; app.getScreenshot() returns image bytes; app.getAXStateAndScreenshot() returns both. Each emits its output unless {emit:false}.',
  'The indexed target projection lists per-index snapshot candidates (at most 32 candidates and 12 KiB in automatic output); getState with {emit:false} returns the full bounded list. Candidates stay partial and require live validation.',
  'The selector projection lists up to 32 controls with index, name, role and automationId. nodeRepl.write(value) prints text or JSON; nodeRepl.emitImage(bytes) shows an image. Text output is limited to 32 KiB per block and 64 KiB per cell.',
  'Actions: app.click(index or [x,y] or selector, {mouseButton, clickCount, key, durationMs, expected}), app.drag([x,y],[x,y]), app.scroll(target, direction, pages), app.pressKey(key, {durationMs}), app.typeText(text), app.paste(text, {format}), app.setValue(index, value), app.selectText(index, text, {prefix, suffix, selectionType}), app.performSecondaryAction(index, action), app.present(). Example: await app.click(7, {expected: {automationId: "OkButton"}}). ' +
    (IDENTITY_GUARD ? 'The identifier guard is on: a plain numeric click requires the expected identifier when the target has one.' : 'The identifier guard is unavailable on this host.'),
  'app.expect(selector, expected) checks normalized observed control fields (name, value, enabled) within the observed scope.',
  'Editing documents: paste formats "text", "md" and "html". For plain fields prefer setValue with an observed index. Drags are limited to the observed window.',
  'Action budgets apply per turn; numeric controls take values through setValue. Host activity counts (attempted_actions, attempted_inputs, failed_input_requests) are reported; observe after actions before relying on their effect.',
  'File system, network, subprocesses, native add-ons and workers are denied. Cancellation or a time-out destroys the kernel and its bindings.',
  'The legacy lumen object (also import {lumen} from "@duz/lumen") offers list_apps, get_app_state, click, drag, scroll, press_key, type_text, paste, set_value, select_text and perform_secondary_action with snake_case inputs.',
].join('\n\n');
const docsRevision = crypto.createHash('sha256').update(DOCS, 'utf8').digest('hex').slice(0, 16);

// ---------------------------------------------------------------- cell API

// Evaluated inside the cells' context, so every object it makes belongs to
// that context. Its only ways out are `bridge` and `relay`.
function installCellApi(bridge, relay, settings) {
  'use strict';
  const global = globalThis;
  const freeze = Object.freeze;
  const LITERAL_ACTIVE = 'A literal unit is active. Unrelated mutations are blocked; finish or explicitly cancel it. Cancellation does not undo input or authorize replay.';
  const MUTATIONS = new Set(['click', 'drag', 'scroll', 'pressKey', 'typeText', 'paste', 'setValue', 'selectText',
    'performSecondaryAction', 'presentApp']);
  const REMINDER = 'Persistent JS context: this entry point does not reset prior bindings, including earlier turns. Use a new var name for each acquisition; do not print app handles. getAXState returns a text, getState returns an object with text. Use the documented methods instead of inspecting objects, and read the emitted state.';
  const U32_MAX = 4294967295;

  function call(kind, payload) {
    const outcome = JSON.parse(bridge(kind, payload === undefined ? undefined : JSON.stringify(payload), undefined));
    if ('error' in outcome) throw new Error(outcome.error);
    return outcome.value;
  }

  function callAsync(kind, payload) {
    return new Promise((resolve, reject) => {
      const outcome = JSON.parse(bridge(kind, JSON.stringify(payload), (text, alone) => {
        const settled = JSON.parse(text);
        // A reply taken in place holds its result alone, or it is not taken.
        if (alone === true && Object.keys(settled).length !== 1) return false;
        if ('error' in settled) {
          const error = new Error(settled.error);
          relay(error, settled.request);
          reject(error);
        } else {
          resolve(settled.result);
        }
        return true;
      }));
      if ('error' in outcome) reject(new Error(outcome.error));
    });
  }

  const emitText = (text) => call('text', text);
  const emitJson = (value) => emitText(JSON.stringify(value));

  function inputObject(value) {
    if (value === undefined) return {};
    if (value === null || typeof value !== 'object' || Array.isArray(value)) throw new TypeError('Expected an input object');
    const copy = {};
    for (const key of Object.keys(value)) {
      const descriptor = Object.getOwnPropertyDescriptor(value, key);
      if (!('value' in descriptor)) throw new TypeError('Input accessors are not allowed');
      copy[key] = descriptor.value;
    }
    return copy;
  }

  // ---- observation state
  let generation = 0;
  let inFlight = 0;
  const inFlightRecords = new Set();
  const handleStates = new Set();
  const emittedDiagnostics = new Map();
  let activeLiteralUnit = null;

  function invalidate() {
    generation += 1;
    for (const record of inFlightRecords) record.overlapped = true;
    for (const state of handleStates) state.memory = null;
  }

  async function hostCall(method, params) {
    return callAsync('host', { method, params });
  }

  function canonicalPath(path) {
    return typeof path === 'string' && !path.includes('\u0000') && path.startsWith('/');
  }

  async function resolveApp(identifier) {
    if (typeof identifier !== 'string' || identifier.trim() === '') throw new Error('app is required');
    let resolved;
    try {
      resolved = await hostCall('resolveApp', { app: identifier });
    } catch (error) {
      if (/(^|: )invalid app:/i.test(String(error && error.message))) await emitRelated(identifier);
      throw error;
    }
    if (!resolved || !canonicalPath(resolved.path)) throw new Error('Host did not return a canonical app path');
    return resolved;
  }

  async function emitRelated(identifier) {
    try {
      const apps = await listApps({ emit: false, query: identifier, limit: 8 });
      if (apps.length > 0) {
        emitText('Related observed applications (not selected): ' +
          JSON.stringify(apps.map((app) => ({ id: app.id, name: app.display_name, path: app.path }))));
      } else {
        const shorter = identifier.split(/[\\/]/).pop().replace(/\.[^.]*$/, '');
        emitText('No related application identity found. Call cua.listApps({query:' + JSON.stringify(shorter) +
          ',limit:8}) or cua.getState(); choose an observed identity, not a guessed path.');
      }
    } catch {
      // The search only helps; the resolution error is what the cell gets.
    }
  }

  // One request of this API other than resolveApp and listApps.
  async function request(method, params, path) {
    if (activeLiteralUnit && MUTATIONS.has(method)) throw new Error(LITERAL_ACTIVE);
    invalidate();
    const app = path === undefined ? (await resolveApp(params.app)).path : path;
    const sent = { ...params, app };
    invalidate();
    const started = generation;
    const record = { overlapped: inFlight > 0 };
    for (const other of inFlightRecords) other.overlapped = true;
    inFlightRecords.add(record);
    inFlight += 1;
    let result;
    let exclusive = false;
    try {
      result = await hostCall(method, sent);
      exclusive = !record.overlapped && generation === started;
    } catch (error) {
      if (method === 'pressKey' && /unsupported targeted key:/i.test(String(error && error.message))) {
        throw new Error(error.message + ' Key representation is unsupported. Do not repeat this identical pressKey call; observing again does not add key support. Inspect current state, then use a documented supported key/chord or an observed control, or report the limitation. typeText inserts literal text at an editable insertion target; it is not a command-key fallback. Prior actions are not rolled back.');
      }
      throw error;
    } finally {
      inFlight -= 1;
      inFlightRecords.delete(record);
      invalidate();
    }
    if (method === 'getAppState' || method === 'expectAppState') {
      return { observation: observationOf(app, result), tag: exclusive ? generation : null };
    }
    if (['verifyIndexedState', 'prepareLiteralUnit', 'executeLiteralUnit', 'cancelLiteralUnit'].includes(method)) {
      return result;
    }
    return undefined;
  }

  function utf8Length(text) {
    let length = 0;
    for (const ch of text) {
      const code = ch.codePointAt(0);
      length += code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
    }
    return length;
  }

  const boundedText = (value, limit) => typeof value === 'string' && utf8Length(value) <= limit;

  function projectionOf(value) {
    try {
      if (!value || value.schema !== 1 || value.scope !== 'observed_window' ||
          value.semantics !== 'per_index_snapshot_candidate' || value.coverage !== 'partial' ||
          value.requires_live_validation !== true || typeof value.omitted !== 'boolean' ||
          !Array.isArray(value.candidates) || value.candidates.length > 160) return null;
      const seen = new Set();
      const candidates = [];
      for (const c of value.candidates) {
        if (!c || !Number.isInteger(c.index) || c.index < 0 || c.index > U32_MAX || seen.has(c.index)) return null;
        seen.add(c.index);
        if (!boundedText(c.role, 1024) || c.role === '') return null;
        if (!['known', 'absent', 'unknown'].includes(c.nativeNameStatus)) return null;
        if (c.nativeNameStatus === 'known' ? !boundedText(c.nativeName, 1024) : c.nativeName !== null) return null;
        if (c.automationId !== null && !boundedText(c.automationId, 1024)) return null;
        if (c.enabled !== null && typeof c.enabled !== 'boolean') return null;
        if (typeof c.requires_expected_identifier !== 'boolean' || c.verification !== 'host_probe_required') return null;
        if (!Array.isArray(c.observed_native_actions) || c.observed_native_actions.length > 64 ||
            !c.observed_native_actions.every((a) => boundedText(a, 1024))) return null;
        candidates.push({ index: c.index, role: c.role, nativeNameStatus: c.nativeNameStatus, nativeName: c.nativeName,
          automationId: c.automationId, enabled: c.enabled, requires_expected_identifier: c.requires_expected_identifier,
          verification: c.verification, observed_native_actions: [...c.observed_native_actions] });
      }
      const rebuilt = { schema: 1, scope: value.scope, semantics: value.semantics, coverage: value.coverage,
        requires_live_validation: true, omitted: value.omitted, candidates };
      return utf8Length(JSON.stringify(rebuilt)) <= 524288 ? rebuilt : null;
    } catch {
      return null;
    }
  }

  function observationOf(app, result) {
    const r = result && typeof result === 'object' ? result : {};
    const observation = {
      app,
      isFrontmost: r.is_frontmost === true,
      text: typeof r.text === 'string' ? r.text : '',
      indexed_target_projection: projectionOf(r.indexed_target_projection),
      observation_token: r.observation_token,
      observation_diagnostic: r.observation_diagnostic,
      revision: r.revision,
      controls_scope: r.controls_scope,
      controls: Array.isArray(r.controls) ? r.controls : [],
      controls_complete: r.controls_complete === true,
      screenshot: 'screenshot_data_url' in r ? { url: r.screenshot_data_url } : ('screenshot' in r ? r.screenshot : null),
    };
    if ('verification' in r) observation.verification = r.verification;
    return observation;
  }

  // ---- emission of observations
  function selectorProjection(observation) {
    let complete = observation.controls.length <= 32;
    const controls = observation.controls.slice(0, 32).map((control) => {
      const entry = { index: control && control.index, enabled: typeof control.enabled === 'boolean' ? control.enabled : null };
      for (const key of ['name', 'role', 'automationId']) {
        if (typeof control[key] !== 'string') continue;
        if (control[key].length <= 256) entry[key] = control[key];
        else complete = false;
      }
      return entry;
    });
    return { revision: observation.revision, controls_scope: observation.controls_scope,
      controls_complete: observation.controls_complete, projection_complete: complete,
      total_controls: observation.controls.length, controls };
  }

  function emitObservation(observation, withScreenshot) {
    emitText('Native selector metadata (no values; not an effect receipt): ' + JSON.stringify(selectorProjection(observation)) +
      '\nAn incomplete projection is not the full control list. Uniqueness holds only within controls_scope (the observed window or the observed app), never globally. Shallow menu entries are index-only.');
    const projection = observation.indexed_target_projection;
    if (projection) {
      const kept = [];
      let size = 0;
      for (const candidate of projection.candidates) {
        const next = utf8Length(JSON.stringify(candidate)) + 1;
        if (kept.length === 32 || size + next > 12288) break;
        kept.push(candidate);
        size += next;
      }
      emitText('Native per-index snapshot candidates (NOT selector uniqueness or permission): ' +
        JSON.stringify({ ...projection, candidates: kept, omitted: projection.omitted || kept.length < projection.candidates.length,
          total_candidates: projection.candidates.length }) +
        '\nCandidates stay partial; a missing candidate proves nothing. The same index and raw identifier serve guarded numeric actions; live validation is still required. getState({emit:false}) returns the full bounded list.');
    }
    if (!observation.controls_complete) {
      emitText(projection
        ? 'Whole-scope semantic selectors remain unavailable; the aggregate diagnostic is neither a permission result nor a failed input. Target-specific native checks still apply; never bypass a denial with other input methods.'
        : 'Semantic selectors unavailable: native control metadata is incomplete. The aggregate diagnostic is neither a permission result nor a failed input; total_controls counts only supplied metadata. Target-specific native checks still apply; cross-check numeric indices against the exact label on the current row, and never bypass a denial with other input methods.');
    }
    let text = observation.text;
    const diagnostic = observation.observation_diagnostic;
    if (!observation.controls_complete && typeof diagnostic === 'string' && !diagnostic.includes('\n') &&
        text.endsWith('\n' + diagnostic)) {
      if (emittedDiagnostics.get(observation.app) === diagnostic) {
        text = text.slice(0, text.length - diagnostic.length) + 'Observation metadata diagnostic unchanged (observation only, not input/permission result). Selectors remain incomplete; target-specific checks still apply. Full notice remains in returned text.';
      }
      emittedDiagnostics.delete(observation.app);
      emittedDiagnostics.set(observation.app, diagnostic);
      while (emittedDiagnostics.size > 16) emittedDiagnostics.delete(emittedDiagnostics.keys().next().value);
    }
    if (text) emitText(text);
    if (withScreenshot && observation.screenshot && typeof observation.screenshot.url === 'string') {
      call('image', observation.screenshot.url);
    }
  }

  // ---- images
  const IMAGE_PREFIX = /^data:image\/(png|jpeg|webp|gif);base64,/;
  const BASE64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';

  function screenshotBytes(observation) {
    const screenshot = observation.screenshot;
    if (!screenshot || typeof screenshot.url !== 'string') throw new Error('The app did not return a screenshot');
    const match = IMAGE_PREFIX.exec(screenshot.url);
    if (!match) throw new Error('Invalid screenshot data');
    const body = screenshot.url.slice(match[0].length);
    const padding = body.length - body.replace(/=+$/, '').length;
    const digits = body.slice(0, body.length - padding);
    if (padding > 2 || /[^A-Za-z0-9+/]/.test(digits) || digits.length % 4 === 1 ||
        (padding > 0 && body.length % 4 !== 0)) throw new Error('Invalid screenshot data');
    const size = Math.floor(digits.length * 3 / 4);
    if (size > 8 * 1024 * 1024) throw new Error('Invalid image bytes');
    const bytes = new Uint8Array(size);
    let bits = 0;
    let value = 0;
    let at = 0;
    for (const digit of digits) {
      value = (value << 6) | BASE64.indexOf(digit);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        bytes[at++] = (value >> bits) & 0xff;
      }
    }
    return bytes;
  }

  function bytesToDataUrl(bytes, mimeType) {
    const isTyped = ArrayBuffer.isView(bytes);
    if (!(isTyped || Array.isArray(bytes)) || bytes.length > 8 * 1024 * 1024 ||
        (!isTyped && !bytes.every((b) => Number.isInteger(b) && b >= 0 && b <= 255))) throw new Error('Invalid image bytes');
    const view = isTyped ? new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength) : bytes;
    const mime = mimeType === undefined ? 'image/png' : mimeType;
    if (!['image/png', 'image/jpeg', 'image/webp', 'image/gif'].includes(mime)) throw new Error('Unsupported image type');
    const parts = [];
    for (let start = 0; start < view.length; start += 12288) {
      let slice = '';
      const end = Math.min(start + 12288, view.length);
      for (let i = start; i < end; i += 3) {
        const a = view[i];
        const b = i + 1 < end ? view[i + 1] : 0;
        const c = i + 2 < end ? view[i + 2] : 0;
        slice += BASE64[a >> 2] + BASE64[((a & 3) << 4) | (b >> 4)] +
          (i + 1 < end ? BASE64[((b & 15) << 2) | (c >> 6)] : '=') + (i + 2 < end ? BASE64[c & 63] : '=');
      }
      parts.push(slice);
    }
    return 'data:' + mime + ';base64,' + parts.join('');
  }

  function emitImage(value) {
    if (ArrayBuffer.isView(value)) return call('image', bytesToDataUrl(value));
    if (value && typeof value === 'object' && 'bytes' in value) return call('image', bytesToDataUrl(value.bytes, value.mimeType));
    return call('image', value);
  }

  // ---- apps
  async function listApps(options) {
    const input = inputObject(options);
    const query = input.query === undefined ? '' : input.query;
    if (typeof query !== 'string') throw new TypeError('query must be a string');
    if (input.limit !== undefined && !(Number.isInteger(input.limit) && input.limit >= 1 && input.limit <= 50)) {
      throw new RangeError('limit must be an integer from 1 to 50');
    }
    const listed = await hostCall('listApps', {});
    let apps = Array.isArray(listed) ? listed : [];
    const needle = query.trim().toLowerCase();
    if (needle) {
      apps = apps.filter((app) => [app.display_name, app.id, app.path]
        .some((field) => typeof field === 'string' && field.toLowerCase().includes(needle)));
    }
    if (input.limit !== undefined) apps = apps.slice(0, input.limit);
    if (input.emit !== false) emitJson(apps);
    return apps;
  }

  function checkTarget(target) {
    if (Number.isInteger(target)) return { elementIndex: target };
    if (Array.isArray(target) && target.length === 2 && target.every((n) => typeof n === 'number' && Number.isFinite(n))) {
      return { x: target[0], y: target[1] };
    }
    throw new TypeError('Target must be a numeric element index or [x,y], for example app.click(7,{expected:{automationId:"observed-native-ID"}}) when a native ID is shown; do not wrap the index in an object');
  }

  function point(value) {
    if (!Array.isArray(value) || value.length !== 2 || !value.every((n) => typeof n === 'number' && Number.isFinite(n))) {
      throw new TypeError('Expected [x,y]');
    }
    return value;
  }

  function select(state, selector) {
    const keys = Object.keys(selector);
    if (keys.length === 0 || !keys.every((k) => ['automationId', 'name', 'role'].includes(k) &&
        typeof selector[k] === 'string' && selector[k] !== '')) {
      throw new Error('Use nonempty observed automationId, name or role fields');
    }
    const memory = state.memory;
    if (!memory || !memory.controls_complete || inFlight > 0) {
      throw new Error('Control selector requires a fresh complete observation; partial, overlapping or superseded metadata cannot prove uniqueness.');
    }
    if (memory.controls_scope !== 'observed_window' && memory.controls_scope !== 'observed_app') {
      throw new Error('Control selector requires a known controls_scope (observed_window or observed_app); missing or unknown scope cannot prove uniqueness.');
    }
    const matches = memory.controls.filter((c) => c && keys.every((k) => c[k] === selector[k]));
    if (matches.length !== 1) {
      throw new Error('Control selector must match exactly one control within ' + memory.controls_scope + '; matched ' +
        matches.length + '. Obtain fresh state and disambiguate.');
    }
    const control = matches[0];
    if (control.enabled !== true) throw new Error('Observed control is disabled or enabled status is unknown');
    if (!Number.isInteger(control.index) || control.index < 0) throw new Error('Observed control has no valid native index');
    return control;
  }

  function remember(state, observed) {
    const o = observed.observation;
    if (observed.tag === null || observed.tag !== generation || inFlight > 0) return;
    state.memory = { controls: o.controls.map((c) => c), controls_complete: o.controls_complete, revision: o.revision,
      controls_scope: o.controls_scope,
      observation_token: typeof o.observation_token === 'string' && o.observation_token !== '' ? o.observation_token : null };
  }

  async function observe(state, input, withDiff) {
    const params = {};
    if (withDiff && input.disableDiffing !== undefined) params.disableDiff = input.disableDiffing;
    const observed = await request('getAppState', params, state.path);
    remember(state, observed);
    return observed.observation;
  }

  function needsObservation(state, message) {
    if (!state.memory || !state.memory.observation_token || inFlight > 0) throw new Error(message);
    return state.memory;
  }

  const CLICK_OPTIONS = ['mouseButton', 'clickCount', 'key', 'durationMs', 'duration', 'expected'];

  async function click(state, target, options) {
    const input = inputObject(options);
    if (!Object.keys(input).every((k) => CLICK_OPTIONS.includes(k))) {
      throw new Error('Click options may only contain mouseButton, clickCount, key, durationMs, duration or expected; target fields cannot be overridden');
    }
    const single = (input.mouseButton === undefined || input.mouseButton === 'left') &&
      (input.clickCount === undefined || input.clickCount === 1);
    const eligible = single && input.key === undefined && input.durationMs === undefined && input.duration === undefined;
    if (input.expected !== undefined) {
      if (!settings.identityGuard) {
        throw new Error('Expected native identifier guard is unsupported on this host; explicit expected was not dispatched. Legacy numeric support is unguarded, not a bypass for this request.');
      }
      const expected = input.expected;
      if (!Number.isInteger(target) || !expected || typeof expected !== 'object' || Array.isArray(expected) ||
          Object.keys(expected).length !== 1 || typeof expected.automationId !== 'string' ||
          expected.automationId.trim() === '' || expected.automationId.length > 1024) {
        throw new TypeError('If supplied, numeric app.click expected must be {automationId:"exact observed native ID"}; expected is supported only with a numeric index. Do not replace expected with the actual wrong target after mismatch.');
      }
      if (!eligible) throw new Error('Expected identifier supports only single left native-index click without modifiers or hold');
    }
    const params = {};
    for (const key of ['mouseButton', 'clickCount', 'key', 'duration']) if (input[key] !== undefined) params[key] = input[key];
    if (input.durationMs !== undefined) {
      if (typeof input.durationMs !== 'number' || !Number.isFinite(input.durationMs) || input.durationMs < 0) {
        throw new RangeError('durationMs must be finite and nonnegative');
      }
      params.duration = input.durationMs / 1000;
    }
    let control = null;
    if (target !== null && typeof target === 'object' && !Array.isArray(target)) {
      control = select(state, inputObject(target));
    } else if (Number.isInteger(target) && state.memory) {
      control = state.memory.controls.find((c) => c && c.index === target) || null;
    }
    if (control && control.enabled !== true) throw new Error('Observed control is disabled or enabled status is unknown');
    Object.assign(params, control ? { elementIndex: control.index } : checkTarget(target));
    if (input.expected !== undefined) params.expected = { automationId: input.expected.automationId };
    if (Number.isInteger(target) && settings.identityGuard && eligible) params.requireExpectedIdentifier = true;
    const revision = state.memory ? state.memory.revision : undefined;
    const scope = state.memory ? state.memory.controls_scope : undefined;
    await request('click', params, state.path);
    const described = control
      ? { index: control.index, name: control.name, automationId: control.automationId, role: control.role, revision, controls_scope: scope }
      : { target, ...(input.expected !== undefined ? { requested_expected: input.expected } : {}) };
    emitText('Click dispatched; host returned. Target metadata from the preceding observation (not a native reread): ' +
      JSON.stringify(described) + '. This does not prove the UI effect or task completion. Verify in fresh state.');
  }

  const RECEIPT_STATES = ['prepared', 'verified', 'mismatch', 'outcome_unknown', 'cancelled'];
  const DELIVERIES = ['not_sent', 'sent_unverified', 'sent_verified', 'uncertain'];

  function receiptOf(value, unitId) {
    const invalid = () => new Error('Invalid literal-unit host receipt; outcome is unknown, never replay automatically');
    if (!value || typeof value !== 'object' || value.schema !== 1 || typeof value.unit_id !== 'string' ||
        value.unit_id === '' || value.unit_id.length > 128 || (unitId !== null && value.unit_id !== unitId) ||
        !RECEIPT_STATES.includes(value.state) || !DELIVERIES.includes(value.delivery) ||
        value.scope !== 'whole_field_replacement' || value.verification_scope !== 'sampled_native_value_exact') throw invalid();
    const receipt = { schema: 1, unit_id: value.unit_id, state: value.state, delivery: value.delivery,
      scope: value.scope, verification_scope: value.verification_scope };
    if (value.state === 'cancelled' && ['prepared', 'verified', 'mismatch', 'outcome_unknown'].includes(value.prior_state)) {
      receipt.prior_state = value.prior_state;
    }
    return freeze(receipt);
  }

  const emitReceipt = (receipt) => emitText('Literal-unit receipt: ' + JSON.stringify(receipt) +
    '. Verification is a sampled native field value, not application commit, future stability or original-task correctness.');

  async function prepareLiteralUnit(state, index, options) {
    const input = inputObject(options);
    const keys = Object.keys(input);
    if (typeof input.literal !== 'string' || input.transport !== 'setValue' ||
        !keys.every((k) => k === 'literal' || k === 'transport') || utf8Length(JSON.stringify({ value: input.literal })) > 4096) {
      throw new TypeError('Literal units support only {literal:string ({value:literal} JSON <=4096 UTF-8 bytes),transport:"setValue"}, an exact whole editable-field replacement; control-token scripts are unsupported.');
    }
    if (!Number.isInteger(index) || index < 0 || index > U32_MAX) throw new RangeError('Literal unit requires an observed u32 native index');
    if (activeLiteralUnit) throw new Error('A literal unit is already active');
    const memory = needsObservation(state, 'Literal preparation requires a fresh exclusive observation; do not refresh and reuse an old index automatically.');
    const unit = { phase: 'preparing', delivery: 'not_sent', id: null, holdsSlot: true };
    activeLiteralUnit = unit;
    let prepared;
    try {
      prepared = receiptOf(await request('prepareLiteralUnit', { elementIndex: index,
        observationToken: memory.observation_token, literal: input.literal }, state.path), null);
      if (prepared.state !== 'prepared' || prepared.delivery !== 'not_sent') throw new Error('Invalid literal preparation state');
    } catch (error) {
      activeLiteralUnit = null;
      throw error;
    }
    unit.id = prepared.unit_id;
    unit.phase = 'prepared';
    emitReceipt(prepared);
    const execute = async (...args) => {
      if (args.length > 0) throw new TypeError('execute accepts no arguments; the prepared literal and target are immutable');
      if (unit.phase !== 'prepared') throw new Error('Literal unit is single-use; execute cannot be repeated');
      unit.phase = 'executing';
      unit.delivery = 'uncertain';
      let receipt;
      try {
        receipt = receiptOf(await request('executeLiteralUnit', { unitId: unit.id }, state.path), unit.id);
        const consistent = (receipt.state === 'verified' && receipt.delivery === 'sent_verified') ||
          (receipt.state === 'mismatch' && receipt.delivery === 'sent_unverified') ||
          (receipt.state === 'outcome_unknown' && (receipt.delivery === 'uncertain' || receipt.delivery === 'not_sent'));
        if (!consistent) throw new Error('Inconsistent literal execution receipt; never replay');
      } catch (error) {
        unit.phase = 'outcome_unknown';
        invalidate();
        throw error;
      }
      unit.phase = receipt.state;
      unit.delivery = receipt.delivery;
      emitReceipt(receipt);
      if (receipt.state !== 'verified') {
        invalidate();
        throw new Error('Literal unit ' + receipt.state + '; stop dependent actions. Observe only, then explicitly cancel if abandoning; no automatic replay.');
      }
      return receipt;
    };
    const cancel = async () => {
      if (['preparing', 'executing', 'cancelling', 'cancelled'].includes(unit.phase) || !unit.holdsSlot) {
        throw new Error('Literal unit cannot be cancelled concurrently or after completion');
      }
      const mayHaveDelivered = unit.delivery !== 'not_sent';
      unit.phase = 'cancelling';
      let receipt;
      try {
        receipt = receiptOf(await request('cancelLiteralUnit', { unitId: unit.id }, state.path), unit.id);
        if (receipt.state !== 'cancelled' || (mayHaveDelivered && receipt.delivery === 'not_sent')) {
          throw new Error('Invalid literal cancellation receipt');
        }
      } catch (error) {
        unit.phase = 'outcome_unknown';
        throw error;
      }
      unit.phase = 'cancelled';
      unit.holdsSlot = false;
      activeLiteralUnit = null;
      emitReceipt(receipt);
      return receipt;
    };
    return freeze({ prepared, execute, cancel });
  }

  async function expectIndex(state, index, expected) {
    if (!Number.isInteger(index) || index < 0 || index > U32_MAX) throw new RangeError('expectIndex requires an observed u32 native index');
    const fields = 'expectIndex expected fields: value string/boolean/finite number, enabled boolean, nativeName string; empty strings and false are exact values';
    const input = inputObject(expected);
    const keys = Object.keys(input);
    const valueOk = (v) => typeof v === 'string' || typeof v === 'boolean' || (typeof v === 'number' && Number.isFinite(v));
    if (keys.length === 0 || !keys.every((k) => (k === 'value' && valueOk(input.value)) ||
        (k === 'enabled' && typeof input.enabled === 'boolean') || (k === 'nativeName' && typeof input.nativeName === 'string'))) {
      throw new TypeError(fields);
    }
    if (utf8Length(JSON.stringify(input)) > 4096) throw new RangeError('expectIndex expected JSON exceeds 4096 UTF-8 bytes');
    const memory = needsObservation(state, 'expectIndex requires a fresh exclusive observation of this app. Observe and select the intended index again; never refresh and reuse an old index automatically.');
    try {
      const result = await request('verifyIndexedState', { elementIndex: index, observationToken: memory.observation_token,
        expected: input }, state.path);
      const verification = result && result.verification;
      emitText('Indexed native field verification (not global uniqueness, raw-text or task-completion proof): ' + JSON.stringify(verification));
      if (!verification || verification.status !== 'passed' || verification.verification_scope !== 'native_target_fields_exact' ||
          verification.raw_native_fields_exact !== true || verification.raw_text_verified !== false) {
        throw new Error('Indexed expectation failed or unavailable. Stop dependent actions; observe before choosing the target again. Never replay inputs automatically.');
      }
    } catch (error) {
      invalidate();
      throw error;
    }
  }

  const EXPECT_USAGE = 'Use app.expect(selector, expected) with TWO objects: selector {automationId?, name?, role?} from observed controls; expected {name?, value?, enabled?}. Example: await app.expect({automationId: "observed-id"}, {value: "expected displayed value"}). This is not global text search; text is not a supported field.';

  async function expect(state, selector, expected) {
    const plain = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
    if (!plain(selector) || !plain(expected)) throw new TypeError(EXPECT_USAGE);
    const s = inputObject(selector);
    const e = inputObject(expected);
    const sKeys = Object.keys(s);
    if (sKeys.length === 0 || !sKeys.every((k) => ['automationId', 'name', 'role'].includes(k) && typeof s[k] === 'string' && s[k] !== '')) {
      throw new TypeError('Invalid selector. ' + EXPECT_USAGE);
    }
    const eKeys = Object.keys(e);
    if (eKeys.length === 0 || !eKeys.every((k) => ((k === 'name' || k === 'value') && typeof e[k] === 'string') ||
        (k === 'enabled' && typeof e[k] === 'boolean'))) {
      throw new TypeError('Invalid expected fields. ' + EXPECT_USAGE);
    }
    state.memory = null;
    const observed = await request('expectAppState', { selector: s, expected: e }, state.path);
    remember(state, observed);
    const o = observed.observation;
    emitObservation(o, true);
    if (o.controls_scope !== 'observed_window' && o.controls_scope !== 'observed_app') {
      throw new Error('UI expectation requires a known controls_scope (observed_window or observed_app); missing or unknown scope cannot prove uniqueness.');
    }
    if (!o.verification || o.verification.status !== 'passed') {
      throw new Error('UI expectation failed: ' + JSON.stringify(o.verification) + '. Do not continue dependent actions; repair from this observation.');
    }
    emitText('Observed normalized fields matched within ' + o.controls_scope + ' (not global, raw-text or task-completion proof): ' +
      JSON.stringify(o.verification));
  }

  function makeHandle(resolved, initial) {
    const state = { path: resolved.path, memory: null };
    handleStates.add(state);
    const guarded = (fn) => async (...args) => {
      try {
        return await fn(...args);
      } catch (error) {
        invalidate();
        throw error;
      }
    };
    const methods = {
      getAXState: async (options) => {
        const input = inputObject(options);
        const o = await observe(state, input, true);
        if (input.emit !== false) emitObservation(o, false);
        return o.text;
      },
      getScreenshot: async (options) => {
        const input = inputObject(options);
        const o = await observe(state, input, false);
        const bytes = screenshotBytes(o);
        if (input.emit !== false) call('image', o.screenshot.url);
        return bytes;
      },
      getAXStateAndScreenshot: async (options) => {
        const input = inputObject(options);
        const o = await observe(state, input, true);
        const bytes = screenshotBytes(o);
        if (input.emit !== false) emitObservation(o, true);
        return { state: o.text, screenshot: bytes };
      },
      getState: async (options) => {
        const input = inputObject(options);
        const o = await observe(state, input, true);
        if (input.emit !== false) emitObservation(o, true);
        return o;
      },
      present: async () => { invalidate(); await request('presentApp', {}, state.path); },
      // The target is taken from the remembered observation first; the
      // request itself then invalidates.
      click: (target, options) => click(state, target, options),
      prepareLiteralUnit: (index, options) => prepareLiteralUnit(state, index, options),
      expectIndex: (index, expected) => expectIndex(state, index, expected),
      expect: (selector, expected) => expect(state, selector, expected),
      drag: async (from, to) => {
        invalidate();
        const [fromX, fromY] = point(from);
        const [toX, toY] = point(to);
        await request('drag', { fromX, fromY, toX, toY }, state.path);
      },
      scroll: async (target, direction, pages) => {
        invalidate();
        await request('scroll', { ...checkTarget(target), direction, pages }, state.path);
      },
      selectText: async (index, text, options) => {
        invalidate();
        const input = inputObject(options);
        const params = { elementIndex: index, text, selectionType: input.selectionType === undefined ? 'text' : input.selectionType };
        if (input.prefix !== undefined) params.prefix = input.prefix;
        if (input.suffix !== undefined) params.suffix = input.suffix;
        await request('selectText', params, state.path);
      },
      setValue: async (index, value) => { invalidate(); await request('setValue', { elementIndex: index, value }, state.path); },
      performSecondaryAction: async (index, action) => {
        invalidate();
        await request('performSecondaryAction', { elementIndex: index, action }, state.path);
      },
      paste: async (text, options) => {
        invalidate();
        const input = inputObject(options);
        await request('paste', { text, format: input.format === undefined ? 'text' : input.format }, state.path);
      },
      pressKey: async (key, options) => {
        invalidate();
        const input = inputObject(options);
        const params = { key };
        if (input.durationMs !== undefined) params.duration = input.durationMs / 1000;
        await request('pressKey', params, state.path);
      },
      typeText: async (text) => { invalidate(); await request('typeText', { text }, state.path); },
    };
    const handle = { id: resolved.id, path: resolved.path, initialState: initial };
    for (const [name, fn] of Object.entries(methods)) handle[name] = guarded(fn);
    return { handle, state };
  }

  const cua = freeze({
    listApps: (options) => listApps(options),
    getState: async (options) => {
      const input = inputObject(options);
      if (input.emit !== false) emitText(REMINDER);
      const apps = await listApps({ emit: false });
      if (input.emit !== false) emitJson({ apps });
      return { apps };
    },
    getApp: async (identifier) => {
      emitText(REMINDER);
      const resolved = await resolveApp(identifier);
      const made = makeHandle(resolved, null);
      emittedDiagnostics.delete(resolved.path);
      let o;
      try {
        o = await observe(made.state, {}, true);
      } catch (error) {
        invalidate();
        throw error;
      }
      emitObservation(o, settings.identityGuard);
      made.handle.initialState = o;
      return freeze(made.handle);
    },
    presentApp: async (identifier) => {
      invalidate();
      const resolved = await resolveApp(identifier);
      await request('presentApp', {}, resolved.path);
    },
  });

  const RENAMES = { element_index: 'elementIndex', mouse_button: 'mouseButton', click_count: 'clickCount', from_x: 'fromX',
    from_y: 'fromY', to_x: 'toX', to_y: 'toY', selection_type: 'selectionType' };
  const legacy = (method) => async (options) => {
    const input = inputObject(options);
    const params = {};
    for (const [key, value] of Object.entries(input)) if (key !== 'app') params[RENAMES[key] || key] = value;
    const resolved = await resolveApp(input.app);
    return request(method, params, resolved.path);
  };
  const lumen = freeze({
    list_apps: async () => {
      const listed = await hostCall('listApps', {});
      return (Array.isArray(listed) ? listed : []).map((app) => ({
        id: app.id, displayName: app.display_name, path: app.path, isRunning: app.is_running,
        lastUsedDate: typeof app.last_used_date === 'number'
          ? new Date((app.last_used_date + 978307200) * 1000).toISOString() : app.last_used_date,
        useCount: app.use_count,
      }));
    },
    get_app_state: async (options) => {
      const input = inputObject(options);
      const resolved = await resolveApp(input.app);
      return (await request('getAppState', {}, resolved.path)).observation;
    },
    click: legacy('click'), drag: legacy('drag'), scroll: legacy('scroll'), press_key: legacy('pressKey'),
    type_text: legacy('typeText'), paste: legacy('paste'), set_value: legacy('setValue'), select_text: legacy('selectText'),
    perform_secondary_action: legacy('performSecondaryAction'),
  });

  function writable(value) {
    if (typeof value === 'string') return value;
    try {
      const text = JSON.stringify(value, (key, item) => ArrayBuffer.isView(item)
        ? { type: 'binary', byteLength: item.byteLength, note: 'Bytes omitted; use nodeRepl.emitImage for images.' } : item);
      if (typeof text === 'string') return text;
    } catch {
      // Falls back to the value's text form.
    }
    return String(value);
  }

  const nodeRepl = freeze({
    write: (value) => { emitText(writable(value)); },
    emitImage: (value) => { emitImage(value); },
  });
  const consoleObject = freeze({ log: (...values) => { emitText(values.map((v) => String(v)).join(' ')); } });

  let nextTimer = 1;
  const timers = new Set();
  function cellSetTimeout(callback, ms = 0) {
    if (typeof callback !== 'function') throw new TypeError('A callback is required');
    if (typeof ms !== 'number' || !Number.isFinite(ms) || ms < 0 || ms > 2147483647) {
      throw new RangeError('Invalid sleep duration');
    }
    const id = nextTimer++;
    timers.add(id);
    callAsync('sleep', { id, ms }).then((elapsed) => {
      if (elapsed && timers.delete(id)) callback();
    });
    return id;
  }
  function cellClearTimeout(id) {
    if (!timers.delete(id)) return;
    call('clearSleep', { id });
  }

  for (const [name, value] of [['lumen', lumen], ['cua', cua], ['nodeRepl', nodeRepl], ['console', consoleObject],
    ['setTimeout', cellSetTimeout], ['clearTimeout', cellClearTimeout]]) {
    Object.defineProperty(global, name, { value, writable: false, enumerable: false, configurable: false });
  }
  return lumen;
}

// ---------------------------------------------------------------- context

const cells = vm.createContext(Object.create(null), { codeGeneration: { strings: false, wasm: false } });
cells.__tarvoBridge = bridge;
cells.__tarvoRelayHostError = relayHostError;
const lumen = vm.runInContext(
  '(' + installCellApi.toString() + ')(globalThis.__tarvoBridge, globalThis.__tarvoRelayHostError, ' +
  JSON.stringify({ identityGuard: IDENTITY_GUARD }) + ')', cells, { filename: 'tarvo-cua-bootstrap.js' });
delete cells.__tarvoBridge;
delete cells.__tarvoRelayHostError;

globalThis[Symbol.for(LUMEN_SYMBOL)] = lumen;
Module.registerHooks({
  resolve(specifier, context, nextResolve) {
    if (specifier === LUMEN_MODULE) return { url: LUMEN_URL, shortCircuit: true };
    throw new Error('CUA module import is not allowed: ' + specifier);
  },
  load(url, context, nextLoad) {
    if (url !== LUMEN_URL) return nextLoad(url, context);
    return {
      format: 'module',
      shortCircuit: true,
      source: 'const lumen = globalThis[Symbol.for(' + JSON.stringify(LUMEN_SYMBOL) + ')]; export { lumen }; export default lumen;',
    };
  },
});

const replInput = new PassThrough();
const replOutput = new PassThrough();
replOutput.resume();
const evaluator = repl.start({ prompt: '', input: replInput, output: replOutput, terminal: false, ignoreUndefined: true,
  useGlobal: false, preview: false });
evaluator.context = cells;
if (!evaluator._domain) throw new Error('Unsupported Node REPL evaluator');
evaluator._domain.removeAllListeners('error');
evaluator._domain.on('error', (error) => {
  if (active) finishCell(active, error);
  else exitRuntime('idle-domain-error');
});

// ---------------------------------------------------------------- cells

function isCommentOnly(code) {
  let at = 0;
  while (at < code.length) {
    const rest = code.slice(at);
    const space = /^\s+/u.exec(rest);
    if (space) { at += space[0].length; continue; }
    if (rest.startsWith('//')) {
      const end = rest.search(/[\n\r\u2028\u2029]/);
      at = end < 0 ? code.length : at + end;
      continue;
    }
    if (rest.startsWith('/*')) {
      const end = rest.indexOf('*/', 2);
      if (end < 0) return false;
      at += end + 2;
      continue;
    }
    return false;
  }
  return true;
}

function property(value, name) {
  try {
    return value !== null && (typeof value === 'object' || typeof value === 'function') ? value[name] : undefined;
  } catch {
    return undefined;
  }
}

function errorMessage(error) {
  const message = property(error, 'message');
  if (typeof message === 'string') return message;
  try {
    return String(error);
  } catch {
    return 'Error';
  }
}

// The provenance of a failed host reply, found on the error or on the
// errors it wraps.
function hostFailureOf(error, scope) {
  let current = error;
  for (let depth = 0; depth < 8 && current !== null && typeof current === 'object'; depth += 1) {
    const found = hostFailureIdentity.get(current);
    if (found && found.scope === scope) return found.id;
    current = property(current, 'cause');
  }
  return undefined;
}

function syntaxLocation(error, code) {
  const stack = property(error, 'stack');
  if (typeof stack !== 'string') return { line: null, column: null };
  const lines = code.split(/\r\n|\n|\r|\u2028|\u2029/);
  for (const text of stack.slice(0, 65536).split('\n')) {
    const match = /^tarvo-cua-cell\.js:(\d+)(?::(\d+))?$/.exec(text);
    if (!match) continue;
    const line = Number(match[1]);
    if (!Number.isSafeInteger(line) || line < 1 || line > lines.length) return { line: null, column: null };
    const column = match[2] === undefined ? null : Number(match[2]);
    const columnOk = column !== null && Number.isSafeInteger(column) && column >= 1 && column <= lines[line - 1].length + 1;
    return { line, column: columnOk ? column : null };
  }
  return { line: null, column: null };
}

function cellResult(execution) {
  return {
    outputs: execution.outputs,
    kernel_context: {
      status: execution.kernelStatus,
      epoch: kernelEpoch,
      docs_revision: docsRevision,
      scope: 'execution_only_not_authorization_or_observation_freshness',
      numeric_click_identity_guard: IDENTITY_GUARD,
    },
  };
}

function failedResult(execution, error) {
  const result = cellResult(execution);
  const cause = error instanceof repl.Recoverable ? error.err : error;
  const requestId = hostFailureOf(cause, execution.failureScope);
  if (requestId !== undefined) result.terminal_host_failure_id = requestId;
  const trace = execution.hostOperations.length === 0 ? 'none'
    : execution.hostOperations.map((op) => op.method + ':' + op.status).join(', ');
  let message = errorMessage(cause);
  if (property(cause, 'name') === 'SyntaxError') {
    const conflict = execution.hostOperationCount === 0 && /Identifier (['"]).*\1 has already been declared/.test(message);
    if (conflict) {
      result.recovery_hint = { kind: 'binding_conflict', host_calls: 0,
        instruction: 'Do not replay the cell. Existing bindings persist; use a new var name and retry only acquisition/observation, not prior actions.' };
    }
    const { line, column } = syntaxLocation(cause, execution.code);
    result.code = 'javascript_syntax_error';
    result.execution_diagnostic = { schema: 1, kind: 'syntax_error', phase: 'evaluation', line, column,
      host_calls: execution.hostOperationCount };
    message = conflict ? 'CUA JavaScript binding already been declared; source omitted' : 'CUA JavaScript syntax error; source omitted';
  }
  result.error = message + '\nCell stopped; prior effects and bindings are NOT rolled back. Host calls (last 12 of ' +
    execution.hostOperationCount + '): ' + trace + '. Returned calls do not prove the requested outcome; a failed call may already have taken effect. Observe before any retry; do not replay this cell. If app acquisition failed, use a fresh var name and retry only acquisition/observation. Failed await bindings may be uninitialized, undefined, or retain an old value; do not reuse them or redeclare let/const.';
  return result;
}

function finishCell(execution, error, commentOnly = false) {
  if (execution.finished) return;
  execution.finished = true;
  setImmediate(() => {
    if (openOperations > 0 || pending.size > 0) {
      send({ type: 'fatal', error: UNAWAITED });
      exitRuntime('unawaited-operations');
    }
    let result;
    if (commentOnly) {
      result = cellResult(execution);
      result.code = 'no_executable_code';
      result.execution_diagnostic = { schema: 1, kind: 'no_executable_code', phase: 'preflight', line: null, column: null, host_calls: 0 };
      result.error = 'CUA cell contains no executable code. No statements or host calls were executed. Write explicit executable statements; comment contents are never executed automatically.';
    } else {
      result = error === undefined ? cellResult(execution) : failedResult(execution, error);
    }
    if (active === execution) active = null;
    send({ type: 'done', id: execution.id, result });
  });
}

function execute(frame) {
  const execution = {
    id: frame.id,
    code: frame.code,
    failureScope: {},
    kernelStatus: executionCount === 0 ? 'new' : 'continued',
    hostOperations: [],
    hostOperationCount: 0,
    outputs: [],
    outputBytes: 0,
    imageUrls: new Set(),
    textBytes: startupDocsPending ? textSize(DOCS) : 0,
    textLimitNotified: false,
    finished: false,
  };
  executionCount += 1;
  startupDocsPending = false;
  active = execution;
  if (isCommentOnly(frame.code)) {
    finishCell(execution, undefined, true);
    return;
  }
  executionScope.run(execution.id, () => {
    evaluator.eval(frame.code + '\n', cells, CELL_FILE, (error) => {
      finishCell(execution, error === null || error === undefined ? undefined : error);
    });
  });
}

function handleReply(frame) {
  const waiting = pending.get(frame.id);
  if (!waiting || waiting.execution !== frame.execution) return;
  pending.delete(frame.id);
  openOperations -= 1;
  const failed = typeof frame.error === 'string' && frame.error !== '';
  waiting.operation.status = failed ? 'failed' : 'returned';
  if (failed) {
    failedReplies.set(frame.id, active ? active.failureScope : null);
    waiting.settle(JSON.stringify({ error: frame.error, request: frame.id }));
  } else {
    waiting.settle(JSON.stringify({ result: frame.result === undefined ? null : frame.result }));
  }
}

// A reply in the desktop's own layout, {"execution":…,"id":…,"result":…,
// "type":"reply"} with its members in name order, is not read here at all:
// the cell reads {"result":<the text between>}, which is valid JSON exactly
// when the whole frame is, and takes it only when it holds the result alone
// (then it is the whole frame's result). Anything else is read in full below.
const REPLY_HEAD = /^\{"execution":(0|[1-9][0-9]*),"id":(0|[1-9][0-9]*),"result":/;
const REPLY_TAIL = ',"type":"reply"}';

function settleReplyInPlace(text) {
  if (!text.endsWith(REPLY_TAIL)) return false;
  const head = REPLY_HEAD.exec(text);
  if (head === null) return false;
  const id = Number(head[2]);
  const waiting = pending.get(id);
  if (!waiting || waiting.execution !== Number(head[1])) return false;
  let taken;
  try {
    taken = waiting.settle('{"result":' + text.slice(head[0].length, text.length - REPLY_TAIL.length) + '}', true);
  } catch {
    exitRuntime('invalid-input-json');
  }
  if (taken !== true) return false;
  pending.delete(id);
  openOperations -= 1;
  waiting.operation.status = 'returned';
  return true;
}

function handleFrame(text) {
  if (settleReplyInPlace(text)) return;
  let frame;
  try {
    frame = JSON.parse(text);
  } catch {
    exitRuntime('invalid-input-json');
  }
  if (frame !== null && typeof frame === 'object' && frame.type === 'reply') {
    handleReply(frame);
    return;
  }
  if (frame === null || typeof frame !== 'object' || frame.type !== 'execute' || typeof frame.code !== 'string' || active) {
    exitRuntime('unexpected-message');
  }
  execute(frame);
}

let unfinished = [];
let unfinishedBytes = 0;
process.stdin.on('data', (chunk) => {
  let start = 0;
  for (;;) {
    const end = chunk.indexOf(0x0a, start);
    const segment = chunk.subarray(start, end < 0 ? chunk.length : end);
    unfinishedBytes += segment.length;
    if (unfinishedBytes > MAX_INPUT_FRAME) exitRuntime('input-frame-limit');
    if (segment.length > 0) unfinished.push(segment);
    if (end < 0) return;
    const text = Buffer.concat(unfinished).toString('utf8');
    unfinished = [];
    unfinishedBytes = 0;
    start = end + 1;
    handleFrame(text);
  }
});
process.stdin.on('end', () => {
  if (unfinishedBytes > 0) exitRuntime('invalid-input-json');
  process.exit(0);
});

send({ type: 'ready', docs: DOCS });
