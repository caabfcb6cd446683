// The code that runs inside a page (chrome.scripting, the extension's own
// isolated world): it reads the page, numbers its interactive elements and
// finds them again by number or locator. Chromium serialises the function
// alone, so everything it uses is defined inside it; its state lives on the
// isolated world's global object, which lasts as long as the document, so an
// element keeps its number across reads of the same document.
//
// An element's id names it in the whole tab: "<frame>:<document>:<n>", the
// frame's id (args.frame, which the extension passes to every run in one
// frame), a tag drawn once per document and the element's number there. An
// id of another frame, or of a document this frame held before, names no
// element here. The role and name an element was last shown with travel
// with its id: an element that since became something else is refused by it.

export function pageAgent(operation, args) {
  const state = (globalThis.__tarvoPage ??= {
    next: 1,
    ids: new WeakMap(),
    elements: new Map(),
    shown: new Map(),
    observations: 0,
    tag: Array.from(crypto.getRandomValues(new Uint8Array(4)), (byte) => String.fromCharCode(97 + (byte % 26))).join(""),
  });
  const frame = Number.isSafeInteger(args.frame) ? args.frame : 0;
  // Which of the tab's frames this document is, for the extension's own
  // protocol lookups (this world is the extension's; no page script sees it).
  if (Number.isSafeInteger(args.frame)) state.frame = args.frame;

  const kInteractiveSelector = [
    "a[href]", "button", "input", "select", "textarea", "summary", "label[for]", "[contenteditable='']",
    "[contenteditable='true']", "[role]", "[tabindex]", "[onclick]", "[draggable='true']",
  ].join(",");
  // What takes a press inside a label for itself instead of the label's control.
  const kLabelStoppers = "a[href], button, input, select, textarea, summary, [role], [contenteditable], [onclick], [tabindex]";
  const kWidgetRoles = new Set([
    "button", "link", "checkbox", "radio", "switch", "textbox", "searchbox", "combobox", "listbox", "option",
    "menuitem", "menuitemcheckbox", "menuitemradio", "tab", "slider", "spinbutton", "treeitem",
  ]);
  const kSensitiveAutocomplete = /(^|\s)(current-password|new-password|one-time-code|cc-[a-z-]+)(\s|$)/i;
  // What makes a field's name, id, label, placeholder or aria-label name a
  // secret, read with case and accents folded away. Stems no other word
  // holds count anywhere in the text, words run together included
  // ("Kennwortbestätigung", "userpassword", "请输入密码"); short words count
  // as a word or the end of one ("userPin", "otpcode"), unless a word
  // beside them says what else they are ("zip code", "postcode"); a few
  // count only alone ("TAN"); pairs of neighbouring words count too.
  const kSecretStems = [
    "password", "passwd", "passwort", "kennwort", "passcode", "passphrase", "motdepasse", "contrasena", "contrasinal",
    "senha", "wachtwoord", "losenord", "passord", "adgangskode", "salasana", "haslo", "hasło", "heslo", "sifre", "jelszo",
    "пароль", "密码", "密碼", "口令", "验证码", "驗證碼", "校验码", "暗証番号", "暗証", "パスワード", "ワンタイム", "비밀번호",
    "인증번호", "cardnumber", "ccnumber", "securitycode", "verificationcode", "onetimecode", "apikey",
  ];
  const kSecretWordEnds = ["pin", "otp", "totp", "pwd", "pw", "code", "codigo", "cvv", "cvc", "csc", "cvn", "ssn", "secret", "token", "iban", "mfa", "2fa", "ccnum", "cardno"];
  const kSecretWordsAlone = new Set(["pass", "tan", "clave", "cle"]);
  const kSecretPairs = new Set([
    "card number", "card no", "cc num", "credit card", "security code", "verification code", "one time", "api key",
    "social security", "access code", "mot de", "de passe", "code pin", "numero secret",
  ]);
  // Words that make a "code" (or a "pin" or "pass") something else.
  const kNotSecretBeside = new Set([
    "zip", "post", "postal", "bar", "qr", "promo", "promotion", "coupon", "discount", "voucher", "gift", "country", "area",
    "dial", "phone", "currency", "language", "lang", "locale", "source", "color", "colour", "product", "tax", "vat",
    "swift", "bic", "sort", "region", "airport", "station", "class", "course", "referral", "invite", "invitation", "item",
    "zone", "error", "status", "html", "drop", "map", "board", "boarding", "ski", "bus", "day", "season",
  ]);

  const text = (value) => (value ?? "").replace(/\s+/g, " ").trim();

  function idOf(element) {
    let id = state.ids.get(element);
    if (id === undefined) {
      id = String(state.next++);
      state.ids.set(element, id);
      state.elements.set(id, new WeakRef(element));
    }
    return `${frame}:${state.tag}:${id}`;
  }

  function roleOf(element) {
    const explicit = element.getAttribute("role");
    if (explicit) return explicit.split(/\s+/)[0].toLowerCase();
    const tag = element.tagName.toLowerCase();
    if (tag === "a") return element.hasAttribute("href") ? "link" : "generic";
    if (tag === "button" || tag === "summary") return "button";
    if (tag === "select") return element.multiple || element.size > 1 ? "listbox" : "combobox";
    if (tag === "textarea") return "textbox";
    if (tag === "label") return "label";
    if (tag === "li") return "listitem";
    if (tag === "input") {
      const type = (element.getAttribute("type") || "text").toLowerCase();
      if (["button", "submit", "reset", "image"].includes(type)) return "button";
      if (type === "checkbox" || type === "radio") return type;
      if (type === "range") return "slider";
      if (type === "number") return "spinbutton";
      if (type === "search") return "searchbox";
      if (type === "file") return "button";
      return "textbox";
    }
    if (element.isContentEditable) return "textbox";
    return "generic";
  }

  function labelText(element) {
    const labelled = element.getAttribute("aria-labelledby");
    if (labelled) {
      const joined = labelled.split(/\s+/).map((id) => text(document.getElementById(id)?.innerText)).join(" ");
      if (text(joined)) return text(joined);
    }
    if (element.labels && element.labels.length) return text([...element.labels].map((l) => l.innerText).join(" "));
    return "";
  }

  function nameOf(element) {
    const tag = element.tagName.toLowerCase();
    const type = (element.getAttribute("type") || "").toLowerCase();
    const candidates = [
      element.getAttribute("aria-label"),
      labelText(element),
      tag === "input" && ["button", "submit", "reset"].includes(type) ? element.value : "",
      tag === "input" || tag === "textarea" || tag === "select" || element.isContentEditable ? "" : withoutSecrets(element.innerText),
      element.getAttribute("placeholder"),
      element.getAttribute("title"),
      element.getAttribute("alt"),
      element.getAttribute("name"),
    ];
    for (const candidate of candidates) {
      const found = text(candidate);
      if (found) return found.slice(0, 200);
    }
    return "";
  }

  // Lower case without accents: "Contraseña" reads "contrasena".
  const folded = (value) => (value || "").normalize("NFD").replace(/\p{M}+/gu, "").toLowerCase();

  // The words of a text, split at anything not a letter or digit, between
  // a lower and an upper case letter and between letters and digits:
  // "userPin", "user_pin" and "user-PIN-2" all hold the word "pin".
  function wordsOf(value) {
    return folded(
      (value || "")
        .replace(/(\p{Ll})(\p{Lu})/gu, "$1 $2")
        .replace(/(\p{L})(\p{N})|(\p{N})(\p{L})/gu, (match, a, b, c, d) => (a ? `${a} ${b}` : `${c} ${d}`)),
    )
      .split(/[^\p{L}\p{N}]+/u)
      .filter(Boolean);
  }

  function secretWords(value) {
    const joined = folded(value).replace(/[^\p{L}\p{N}]+/gu, "");
    if (kSecretStems.some((stem) => joined.includes(stem))) return true;
    const words = wordsOf(value);
    return words.some((word, at) => {
      if (kSecretWordsAlone.has(word)) return true;
      const next = words[at + 1];
      if (next !== undefined && kSecretPairs.has(`${word} ${next}`)) return true;
      const end = kSecretWordEnds.find((each) => word.endsWith(each));
      if (!end) return false;
      const before = word.slice(0, word.length - end.length);
      return ![before, words[at - 1], next].some((beside) => beside && kNotSecretBeside.has(beside));
    });
  }

  // Kinds of input whose value is no text the user typed.
  const kNotTextInputs = new Set(["checkbox", "radio", "button", "submit", "reset", "image", "file", "range", "color", "hidden"]);

  // One of a run of one-character boxes: a code split over several inputs.
  function isSplitCode(element) {
    if (element.tagName.toLowerCase() !== "input" || element.maxLength !== 1) return false;
    for (let scope = element.parentElement, up = 0; scope && up < 3; scope = scope.parentElement, up += 1) {
      if ([...scope.querySelectorAll("input")].filter((each) => each.maxLength === 1).length >= 2) return true;
    }
    return false;
  }

  // Password fields this document ever had, even once turned into another
  // kind ("show password"): seen so by a read, or turned while watched.
  function watchPasswords() {
    if (state.passwords) return;
    state.passwords = new WeakSet();
    const watcher = new MutationObserver((changes) => {
      for (const change of changes) if ((change.oldValue || "").toLowerCase() === "password") state.passwords.add(change.target);
    });
    for (const scope of scopes(true)) {
      watcher.observe(scope, { attributes: true, attributeFilter: ["type"], attributeOldValue: true, subtree: true });
      for (const field of scope.querySelectorAll("input[type='password' i]")) state.passwords.add(field);
    }
  }

  // A field whose value is the user's secret, by what it is and ever was:
  // a password field now or before, an autocomplete that names a secret, a
  // box of a split code, or a name, id, label, placeholder or aria-label
  // that names one; inputs, text areas and editable elements alike. Its
  // value never leaves the page.
  function isSensitive(element) {
    const tag = element.tagName.toLowerCase();
    const type = (element.getAttribute("type") || "").toLowerCase();
    if (tag === "input" && type === "password") {
      state.passwords?.add(element);
      return true;
    }
    if (state.passwords?.has(element)) return true;
    if (kSensitiveAutocomplete.test(element.getAttribute("autocomplete") || "")) return true;
    const editable = tag === "textarea" || element.isContentEditable || (tag === "input" && !kNotTextInputs.has(type));
    if (!editable) return false;
    if (isSplitCode(element)) return true;
    return [element.getAttribute("name"), element.id, element.getAttribute("aria-label"), labelText(element), element.getAttribute("placeholder")].some(secretWords);
  }

  // The texts of the document's secret editable elements: their text is
  // their value, and is taken out of any text an answer shows. Read once
  // a run.
  let secrets;
  function secretTexts() {
    if (secrets) return secrets;
    secrets = [];
    for (const scope of scopes(true)) {
      for (const element of scope.querySelectorAll("[contenteditable]")) {
        const shown = element.isContentEditable && isSensitive(element) ? text(element.innerText) : "";
        if (shown) secrets.push(shown);
      }
    }
    return secrets;
  }
  const withoutSecrets = (value) => secretTexts().reduce((kept, secret) => kept.split(secret).join("[hidden]"), value ?? "");

  // A selector that tests what a field holds, by its value attribute or a
  // state its value sets: on a page with secret fields, an oracle for them.
  const kValueSelector = /\[\s*value\s*[\]~|^$*=]|:(?:placeholder-shown|valid|invalid|user-valid|user-invalid|in-range|out-of-range|blank)\b/i;

  function valueOf(element) {
    const tag = element.tagName.toLowerCase();
    if (tag === "select") {
      const chosen = [...element.selectedOptions].map((option) => option.value);
      return element.multiple ? chosen.join(",") : (chosen[0] ?? "");
    }
    if (tag === "textarea") return element.value;
    if (tag === "input") {
      const type = (element.getAttribute("type") || "text").toLowerCase();
      if (type === "checkbox" || type === "radio" || type === "file") return type === "file" ? [...element.files].map((f) => f.name).join(",") : element.value;
      return element.value;
    }
    if (element.isContentEditable) return text(element.innerText);
    return undefined;
  }

  function isVisible(element) {
    const style = getComputedStyle(element);
    if (style.visibility === "hidden" || style.display === "none") return false;
    const rect = element.getBoundingClientRect();
    return rect.width > 0 && rect.height > 0;
  }

  function rectOf(element) {
    const rect = element.getBoundingClientRect();
    return { x: Math.round(rect.x), y: Math.round(rect.y), width: Math.round(rect.width), height: Math.round(rect.height) };
  }

  function isInteractive(element) {
    const tag = element.tagName.toLowerCase();
    if (["a", "button", "input", "select", "textarea", "summary"].includes(tag)) return tag !== "a" || element.hasAttribute("href");
    if (element.isContentEditable) return true;
    const role = element.getAttribute("role");
    if (role && kWidgetRoles.has(role.toLowerCase())) return true;
    if (element.hasAttribute("onclick")) return true;
    // A sortable list's items are picked up and dropped on, nothing else.
    if (element.getAttribute("draggable") === "true") return true;
    const tabindex = element.getAttribute("tabindex");
    return tabindex !== null && Number(tabindex) >= 0;
  }

  // The shadow root an element hosts: an open one, or with `closed` (an
  // observation with include_ax) a closed one too, which the extension's
  // own DOM API reaches.
  function shadowOf(element, closed) {
    if (element.shadowRoot) return element.shadowRoot;
    if (!closed || !globalThis.chrome?.dom?.openOrClosedShadowRoot) return null;
    try {
      return chrome.dom.openOrClosedShadowRoot(element) ?? null;
    } catch {
      return null;
    }
  }

  // The document and every shadow root in it, in tree order: everywhere an
  // element of the page may be found.
  function scopes(closed = false) {
    const found = [document];
    for (let next = 0; next < found.length; next += 1) {
      for (const element of found[next].querySelectorAll("*")) {
        const root = shadowOf(element, closed);
        if (root) found.push(root);
      }
    }
    return found;
  }

  // The elements matching `selector` in the document and its shadow roots.
  function queryAll(selector, closed = false) {
    return scopes(closed).flatMap((scope) => [...scope.querySelectorAll(selector)]);
  }

  // Every interactive element of the document, shadow roots included in
  // place (open ones; closed ones too with `closed`).
  function interactiveElements(closed = false) {
    const found = [];
    const walk = (scope) => {
      for (const element of scope.querySelectorAll("*")) {
        if (element.matches(kInteractiveSelector) && isInteractive(element)) found.push(element);
        const root = shadowOf(element, closed);
        if (root) walk(root);
      }
    };
    walk(document);
    return found;
  }

  // Whether the page draws the element: a script, style or template, or
  // anything inside a hidden part, has text but shows none.
  function isRendered(element) {
    return typeof element.checkVisibility === "function" ? element.checkVisibility() : element.getClientRects().length > 0;
  }
  const renderedText = (element) => (isRendered(element) ? withoutSecrets(element.innerText) : "");

  // The element the pointer meets at (x, y) in this frame's viewport,
  // followed into the shadow roots it lands in, down to the innermost one.
  function elementAt(x, y) {
    let hit = document.elementFromPoint(x, y);
    for (let depth = 0; hit && depth < 64; depth += 1) {
      const root = shadowOf(hit, true);
      const inner = root ? root.elementFromPoint(x, y) : null;
      if (!inner || inner === hit) break;
      hit = inner;
    }
    return hit;
  }

  // Whether `inner` is `outer` or lies inside it, across shadow roots.
  function composedContains(outer, inner) {
    for (let node = inner; node; node = node.parentNode ?? node.host ?? null) {
      if (node === outer) return true;
    }
    return false;
  }

  // The role and name an observation shows: a secret field's name is never
  // its value.
  function shownAs(element) {
    const shown = { role: roleOf(element), name: nameOf(element) };
    const value = valueOf(element);
    if (isSensitive(element) && value && shown.name === value) shown.name = "Sensitive field";
    return shown;
  }

  // Whether a press on `node` is a press on `element`: the node is the
  // element or inside it, or inside one of its labels with no other control
  // between (a label passes its press to its control). Never "near" it.
  function pressReaches(element, node) {
    if (composedContains(element, node)) return true;
    const label = element.labels ? [...element.labels].find((each) => composedContains(each, node)) : undefined;
    if (!label) return false;
    for (let at = node; at && at !== label; at = at.parentNode ?? at.host ?? null) {
      if (at.nodeType === 1 && at.matches(kLabelStoppers)) return false;
    }
    return true;
  }

  function describe(element) {
    const tag = element.tagName.toLowerCase();
    const entry = { element_id: idOf(element), ...shownAs(element), tag };
    const sensitive = isSensitive(element);
    const value = valueOf(element);
    if (value !== undefined) entry.value = sensitive ? null : value;
    const type = element.getAttribute("type");
    if (type) entry.type = type.toLowerCase();
    if (tag === "input" && (entry.type === "checkbox" || entry.type === "radio")) entry.checked = element.checked;
    if (element.getAttribute("aria-checked")) entry.checked = element.getAttribute("aria-checked") === "true";
    if (element.disabled || element.getAttribute("aria-disabled") === "true") entry.disabled = true;
    if (tag === "a" && element.href) entry.href = element.href;
    if (tag === "select") {
      entry.options = [...element.options].slice(0, 50).map((option) => ({ value: option.value, text: text(option.text), selected: option.selected }));
    }
    if (element.getAttribute("draggable") === "true") entry.draggable = true;
    if (sensitive) entry.sensitive = true;
    entry.rect = rectOf(element);
    if (!isVisible(element)) entry.visible = false;
    state.shown.set(entry.element_id, { role: entry.role, name: entry.name });
    return entry;
  }

  function elementById(id) {
    const parts = String(id).split(":");
    if (parts.length !== 3 || parts[0] !== String(frame) || parts[1] !== state.tag) return null;
    const element = state.elements.get(parts[2])?.deref();
    return element && element.isConnected ? element : null;
  }

  // The refusal for an element that is no longer what its id was shown as.
  function changedSince(id, element) {
    const shown = state.shown.get(String(id).trim());
    if (!shown) return null;
    const now = shownAs(element);
    if (now.role === shown.role && now.name === shown.name) return null;
    return {
      error: "stale_element",
      message: `The element was observed as ${shown.role} "${shown.name}" and is now ${now.role} "${now.name}": observe again`,
      observed: shown,
      now,
    };
  }

  function matchesText(haystack, needle, exact) {
    const have = text(haystack).toLowerCase();
    const want = text(needle).toLowerCase();
    return exact ? have === want : have.includes(want);
  }

  function locate(locator) {
    let candidates;
    if (locator.selector && kValueSelector.test(String(locator.selector)) && interactiveElements(true).some(isSensitive)) {
      return { error: "secret_selector", message: "The selector tests what fields hold, and this page has secret fields: locate by role, name or text instead" };
    }
    try {
      candidates = locator.selector ? queryAll(locator.selector) : interactiveElements();
    } catch {
      return { error: "invalid_selector" };
    }
    if (!locator.selector && locator.text && !candidates.some((e) => matchesText(renderedText(e), locator.text, locator.exact))) {
      candidates = queryAll("*").filter((e) => e.children.length === 0);
    }
    const kept = candidates.filter(
      (element) =>
        (!locator.role || roleOf(element) === String(locator.role).toLowerCase()) &&
        (!locator.name || matchesText(nameOf(element), locator.name, locator.exact)) &&
        (!locator.text || matchesText(renderedText(element), locator.text, locator.exact)),
    );
    return { element: kept.find(isVisible) ?? kept[0] ?? null, count: kept.length };
  }

  function target(args) {
    if (args.element_id !== undefined && args.element_id !== null) {
      const element = elementById(args.element_id);
      if (!element) return { error: "stale_element" };
      return changedSince(args.element_id, element) ?? { element };
    }
    if (args.locator && typeof args.locator === "object") {
      const found = locate(args.locator);
      if (found.error) return found;
      return found.element ? { element: found.element } : { error: "element_not_found" };
    }
    return { error: "target_required" };
  }

  function inViewport(rect) {
    return rect.top >= 0 && rect.left >= 0 && rect.bottom <= innerHeight && rect.right <= innerWidth;
  }

  // Brings the element to the middle of this frame's view. In a child
  // frame only the frame's own document scrolls: scrollIntoView would also
  // scroll the parents, across processes after this script has returned,
  // and the frame's place in the top-level view, measured next by its
  // parent, would be wrong by the time input lands.
  function bringIntoView(element, block) {
    if (window.parent === window) {
      element.scrollIntoView({ block, inline: block, behavior: "instant" });
      return;
    }
    const rect = element.getBoundingClientRect();
    const centre = block === "center";
    const dx = centre ? rect.left + rect.width / 2 - innerWidth / 2 : rect.left < 0 ? rect.left : Math.max(0, rect.right - innerWidth);
    const dy = centre ? rect.top + rect.height / 2 - innerHeight / 2 : rect.top < 0 ? rect.top : Math.max(0, rect.bottom - innerHeight);
    window.scrollBy({ left: dx, top: dy, behavior: "instant" });
  }

  // Where a pointer must go to reach the element, and whether it can. With
  // `keep_view`, a page whose view already shows the whole element is not
  // scrolled, so places measured before stay true.
  function actionable(element, keepView) {
    const scrolled = !keepView || !inViewport(element.getBoundingClientRect());
    if (scrolled) bringIntoView(element, "center");
    const rect = element.getBoundingClientRect();
    const x = rect.x + rect.width / 2;
    const y = rect.y + rect.height / 2;
    const visible = isVisible(element);
    const enabled = !(element.disabled || element.getAttribute("aria-disabled") === "true");
    const hit = visible ? elementAt(x, y) : null;
    const reachable = !!hit && pressReaches(element, hit);
    return { x, y, visible, enabled, reachable, scrolled, element: describe(element) };
  }

  // Whether an expectation reads a secret field's value: its value, its
  // value attribute, or an editable element's own text.
  function readsSecret(element, expectation) {
    if (!element || !isSensitive(element)) return false;
    if (expectation.field === "value") return true;
    if (expectation.field === "attribute") return String(expectation.attribute ?? "").trim().toLowerCase() === "value";
    return expectation.field === "text" && element.isContentEditable;
  }

  // The caller's expectations of the element. Of a secret field's value
  // neither what it is nor whether a guess meets it is told, except for
  // the text the action itself typed (`typed`), which the caller knows.
  function checkExpectations(element, expectations, typed) {
    return expectations.map((expectation) => {
      let actual;
      if (expectation.field === "exists") actual = !!element && element.isConnected;
      else if (!element) actual = null;
      else if (expectation.field === "name") actual = nameOf(element);
      else if (expectation.field === "text") actual = text(withoutSecrets(element.innerText));
      else if (expectation.field === "value") actual = valueOf(element) ?? null;
      else if (expectation.field === "checked") actual = !!element.checked;
      else if (expectation.field === "attribute") actual = element.getAttribute(expectation.attribute ?? "");
      const met = typeof expectation.value === "string" && typeof actual === "string" ? actual.includes(expectation.value) : actual === expectation.value;
      if (readsSecret(element, expectation)) {
        const known = typeof typed === "string" && expectation.value === typed;
        return { field: expectation.field, expected: expectation.value, actual: null, met: known ? met : null, secret: true };
      }
      return { field: expectation.field, expected: expectation.value, actual, met };
    });
  }

  // What an observation lists and reads: kept by a census for the
  // observation that follows it in the same request, so the elements and
  // text counted are the ones shown.
  function readable(args) {
    const kept = state.census;
    state.census = undefined;
    if (kept && args.census !== undefined && kept.token === args.census) return kept;
    return {
      whole: document.body ? withoutSecrets(document.body.innerText) : "",
      listed: interactiveElements(args.include_hidden === true).filter((element) => args.include_hidden || isVisible(element)),
    };
  }

  // How many elements and how much text the observation may show: what
  // the extension allots it, or a single document's budget.
  function observe(args) {
    const { whole, listed } = readable(args);
    const budget = Number.isSafeInteger(args.text_budget) ? Math.max(0, args.text_budget) : Math.max(500, Math.min(16000, Number(args.max_tokens) || 4000)) * 4;
    // As the extension's elementBudget: about 120 characters an element.
    const asked = Math.max(500, Math.min(16000, Number(args.max_tokens) || 4000)) * 4;
    const fits = args.max_tokens === undefined || args.max_tokens === null ? 300 : Math.max(5, Math.min(300, Math.floor(asked / 120)));
    const count = Number.isSafeInteger(args.count) ? Math.max(0, args.count) : fits;
    const offset = Math.max(0, Number(args.text_offset) || 0);
    const shown = whole.slice(offset, offset + budget);
    const first = Math.max(0, Number(args.cursor) || 0);
    const elements = listed.slice(first, first + count).map(describe);
    const result = {
      observation_id: `${state.documentId ??= Math.random().toString(36).slice(2)}-${++state.observations}`,
      ready_state: document.readyState,
      url: location.href,
      title: document.title,
      text: shown,
      text_offset: offset,
      text_length: whole.length,
      truncated: offset + shown.length < whole.length,
      elements,
      element_count: listed.length,
      coverage: { elements: elements.length, of: listed.length, frames: window.frames.length },
    };
    if (result.truncated) result.next_text_offset = offset + shown.length;
    if (first + elements.length < listed.length) result.cursor = String(first + elements.length);
    return result;
  }

  // The element of a node the browser's hit test found, and what it shows.
  const hitElement = (node) => (node?.nodeType === 1 ? node : node?.parentElement ?? null);
  const coverShown = (node) => (node ? { role: roleOf(node), name: nameOf(node), tag: node.tagName.toLowerCase() } : null);

  watchPasswords();

  switch (operation) {
    case "observe":
      return observe(args);
    // How much an observation of this document would list and read, kept
    // for the observation under `token` that follows.
    case "census": {
      const kept = { ...readable({ include_hidden: args.include_hidden }), token: args.census };
      state.census = kept;
      return { element_count: kept.listed.length, text_length: kept.whole.length };
    }
    case "ready_state":
      return { ready_state: document.readyState, url: location.href, title: document.title };
    case "actionable": {
      const found = target(args);
      return found.error ? found : actionable(found.element, args.keep_view === true);
    }
    case "find_text": {
      if (args.locator) {
        const found = locate(args.locator);
        if (found.error === "secret_selector") return found;
        return { found: !found.error && !!found.element };
      }
      return { found: !!document.body && matchesText(withoutSecrets(document.body.innerText), args.text, false) };
    }
    case "focus_clear": {
      const found = target(args);
      if (found.error) return found;
      const element = found.element;
      element.focus();
      if (typeof element.select === "function" && "value" in element) element.select();
      else if (element.isContentEditable) document.getSelection().selectAllChildren(element);
      return { element: describe(element) };
    }
    case "select_option": {
      const found = target(args);
      if (found.error) return found;
      const element = found.element;
      if (element.tagName.toLowerCase() !== "select") return { error: "not_a_select" };
      const wanted = String(args.value);
      const option = [...element.options].find((o) => o.value === wanted) ?? [...element.options].find((o) => text(o.text) === text(wanted));
      if (!option) return { error: "option_not_found", options: [...element.options].map((o) => o.value) };
      element.focus();
      element.value = option.value;
      element.dispatchEvent(new Event("input", { bubbles: true }));
      element.dispatchEvent(new Event("change", { bubbles: true }));
      return { element: describe(element) };
    }
    case "describe": {
      const found = target(args);
      if (found.error) return found;
      return { element: describe(found.element), expectations: checkExpectations(found.element, args.expect ?? [], args.typed) };
    }
    // Once this document has drawn what changed before the call: the frame
    // after next has begun, so the one after the change was handed to the
    // compositor (at most 250 ms: a hidden page draws nothing).
    case "next_paint":
      return new Promise((resolve) => {
        const timer = setTimeout(() => resolve({ painted: false }), 250);
        requestAnimationFrame(() => requestAnimationFrame(() => {
          clearTimeout(timer);
          resolve({ painted: true });
        }));
      });
    // Whether the node the browser's hit test found (args.node) is the
    // element or inside it; else what it is instead.
    case "hit_check": {
      const element = elementById(args.element_id);
      const node = hitElement(args.node);
      if (element && node && pressReaches(element, node)) return { reached: true };
      return { reached: false, cover: coverShown(node) };
    }
    case "cover":
      return { cover: coverShown(hitElement(args.node)) };
    // The element itself, for the extension's protocol calls on it.
    case "element": {
      const found = target(args);
      return found.error ? found : found.element;
    }
    // Watches this document for the next trusted press: `pressed` then
    // tells whether it reached element_id.
    case "watch_press": {
      const found = target(args);
      if (found.error) return found;
      state.press?.stop();
      const element = found.element;
      const press = { seen: false, reached: false, wake: null };
      // The element hears a press that passes through it, in a closed
      // shadow root too (where the window's path ends at the host); the
      // window hears every press (one on the element's label reaches it
      // too), and answers once its dispatch is over.
      const reached = (event) => {
        if (event.isTrusted) press.reached = true;
      };
      const seen = (event) => {
        if (!event.isTrusted || press.seen) return;
        press.seen = true;
        // Through one of the element's labels.
        if (event.composedPath()[0] && pressReaches(element, event.composedPath()[0])) press.reached = true;
        setTimeout(() => press.wake?.(), 0);
      };
      const kinds = ["pointerdown", "mousedown"];
      for (const kind of kinds) {
        window.addEventListener(kind, seen, true);
        element.addEventListener(kind, reached, true);
      }
      press.stop = () => {
        for (const kind of kinds) {
          window.removeEventListener(kind, seen, true);
          element.removeEventListener(kind, reached, true);
        }
      };
      state.press = press;
      return {};
    }
    // What became of the watched press, waiting up to wait_ms for it to
    // arrive; `watching` is false in a document that was not watching (the
    // frame went to another page since).
    case "pressed": {
      const press = state.press;
      if (!press) return { watching: false };
      const answer = () => {
        press.stop();
        state.press = undefined;
        return { watching: true, pressed: press.reached };
      };
      if (press.seen) return answer();
      return new Promise((resolve) => {
        const timer = setTimeout(() => resolve(answer()), Math.max(0, Number(args.wait_ms) || 0));
        press.wake = () => {
          clearTimeout(timer);
          resolve(answer());
        };
      });
    }
    // Whether `url` is the address of a link of this document.
    case "has_link": {
      const bare = (href) => href.split("#")[0];
      const wanted = bare(String(args.url));
      return { found: queryAll("a[href], area[href]").some((link) => bare(link.href) === wanted) };
    }
    // The secret fields this document shows in clear: visible, holding a
    // value, and not drawn masked as a password field is.
    case "exposed_secrets": {
      const exposed = interactiveElements(true).filter((element) => {
        if (!isVisible(element) || !isSensitive(element) || !valueOf(element)) return false;
        const masked = (element.getAttribute("type") || "").toLowerCase() === "password" || getComputedStyle(element).webkitTextSecurity === "disc";
        return !masked;
      });
      return { exposed: exposed.slice(0, 20).map((element) => shownAs(element)) };
    }
    case "scroll_position":
      return { scroll_x: Math.round(scrollX), scroll_y: Math.round(scrollY), viewport: { width: innerWidth, height: innerHeight } };
    default:
      return { error: "unknown_operation" };
  }
}
