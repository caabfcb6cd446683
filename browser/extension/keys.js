// Key names as the model writes them ("Enter", "Control+a", "Shift+Tab")
// turned into the DevTools protocol's key events.

const kModifiers = { Alt: 1, Control: 2, Ctrl: 2, Meta: 4, Command: 4, Shift: 8 };

const kNamedKeys = {
  Enter: { code: "Enter", keyCode: 13, text: "\r" },
  Tab: { code: "Tab", keyCode: 9 },
  Escape: { code: "Escape", keyCode: 27 },
  Esc: { key: "Escape", code: "Escape", keyCode: 27 },
  Backspace: { code: "Backspace", keyCode: 8 },
  Delete: { code: "Delete", keyCode: 46 },
  Space: { key: " ", code: "Space", keyCode: 32, text: " " },
  ArrowUp: { code: "ArrowUp", keyCode: 38 },
  ArrowDown: { code: "ArrowDown", keyCode: 40 },
  ArrowLeft: { code: "ArrowLeft", keyCode: 37 },
  ArrowRight: { code: "ArrowRight", keyCode: 39 },
  Home: { code: "Home", keyCode: 36 },
  End: { code: "End", keyCode: 35 },
  PageUp: { code: "PageUp", keyCode: 33 },
  PageDown: { code: "PageDown", keyCode: 34 },
  Insert: { code: "Insert", keyCode: 45 },
};
for (let n = 1; n <= 12; n += 1) kNamedKeys[`F${n}`] = { code: `F${n}`, keyCode: 111 + n };
for (const name of Object.keys(kModifiers)) {
  const key = name === "Ctrl" ? "Control" : name === "Command" ? "Meta" : name;
  kNamedKeys[name] = { key, code: `${key}Left`, keyCode: { Alt: 18, Control: 17, Meta: 91, Shift: 16 }[key] };
}

function describeKey(name) {
  if (Object.hasOwn(kNamedKeys, name)) return { key: kNamedKeys[name].key ?? name, ...kNamedKeys[name] };
  if ([...name].length === 1) {
    const upper = name.toUpperCase();
    const letter = /[A-Z]/.test(upper);
    const digit = /[0-9]/.test(name);
    return {
      key: name,
      code: letter ? `Key${upper}` : digit ? `Digit${name}` : "",
      keyCode: letter || digit ? upper.charCodeAt(0) : 0,
      text: name,
    };
  }
  return null;
}

// The events of one press of `combination`, or null when a part is not a
// key this table knows.
export function keyEvents(combination) {
  if (typeof combination !== "string" || !combination) return null;
  const parts = combination === "+" ? ["+"] : combination.split("+").filter((part) => part !== "");
  if (combination.endsWith("++")) parts.push("+");
  const described = parts.map(describeKey);
  if (described.some((part) => part === null)) return null;
  const main = described[described.length - 1];
  const held = described.slice(0, -1);
  let modifiers = 0;
  const events = [];
  for (const key of held) {
    const bit = kModifiers[key.key];
    if (bit === undefined) return null;
    modifiers |= bit;
    events.push({ type: "rawKeyDown", modifiers, key: key.key, code: key.code, windowsVirtualKeyCode: key.keyCode });
  }
  // With Control, Alt or Meta held a key types nothing: it is a shortcut.
  const types = main.text !== undefined && (modifiers & ~8) === 0;
  const text = types ? (modifiers & 8 ? main.text.toUpperCase() : main.text) : undefined;
  const down = { type: types ? "keyDown" : "rawKeyDown", modifiers, key: main.key, code: main.code, windowsVirtualKeyCode: main.keyCode };
  if (text !== undefined) Object.assign(down, { text, unmodifiedText: main.text });
  events.push(down, { type: "keyUp", modifiers, key: main.key, code: main.code, windowsVirtualKeyCode: main.keyCode });
  for (const key of held.reverse()) {
    modifiers &= ~kModifiers[key.key];
    events.push({ type: "keyUp", modifiers, key: key.key, code: key.code, windowsVirtualKeyCode: key.keyCode });
  }
  return events;
}
