// Key names the model writes, as the DevTools key events they become.

import assert from "node:assert/strict";
import { test } from "node:test";

import { keyEvents } from "../keys.js";

const brief = (events) => events.map((e) => `${e.type}:${e.key}:${e.modifiers}${e.text !== undefined ? `:${JSON.stringify(e.text)}` : ""}`);

test("key combinations become presses with their modifiers", () => {
  const cases = [
    ["Enter", ["keyDown:Enter:0:\"\\r\"", "keyUp:Enter:0"]],
    ["a", ["keyDown:a:0:\"a\"", "keyUp:a:0"]],
    ["Tab", ["rawKeyDown:Tab:0", "keyUp:Tab:0"]],
    ["Control+a", ["rawKeyDown:Control:2", "rawKeyDown:a:2", "keyUp:a:2", "keyUp:Control:0"]],
    ["Ctrl+a", ["rawKeyDown:Control:2", "rawKeyDown:a:2", "keyUp:a:2", "keyUp:Control:0"]],
    ["Shift+a", ["rawKeyDown:Shift:8", "keyDown:a:8:\"A\"", "keyUp:a:8", "keyUp:Shift:0"]],
    ["Control+Shift+Tab", ["rawKeyDown:Control:2", "rawKeyDown:Shift:10", "rawKeyDown:Tab:10", "keyUp:Tab:10", "keyUp:Shift:2", "keyUp:Control:0"]],
    ["Control++", ["rawKeyDown:Control:2", "rawKeyDown:+:2", "keyUp:+:2", "keyUp:Control:0"]],
    ["Space", ["keyDown: :0:\" \"", "keyUp: :0"]],
  ];
  for (const [name, expected] of cases) assert.deepEqual(brief(keyEvents(name)), expected, name);
  assert.equal(keyEvents("Control+a")[1].code, "KeyA");
  assert.equal(keyEvents("Enter")[0].windowsVirtualKeyCode, 13);
});

test("unknown keys and a modifier after the key are refused", () => {
  for (const name of ["", "Enterr", "a+Control", "Hyper+a", 7, null]) assert.equal(keyEvents(name), null, String(name));
});
