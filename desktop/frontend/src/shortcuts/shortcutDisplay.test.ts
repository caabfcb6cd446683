import { describe, expect, it } from 'vitest';
import { displayShortcut } from './shortcutDisplay';

describe('displayShortcut', () => {
  it.each([
    ['CommandOrControl+Shift+Space', false, 'Control + Shift + Space'],
    ['CommandOrControl+Shift+Space', true, 'Command + Shift + Space'],
    ['Super+Alt+KeyK', false, 'Super + Alt + K'],
    ['Super+Alt+KeyK', true, 'Command + Option + K'],
    // Order is fixed whatever the text's order; case and blanks do not matter.
    [' shift + ALT + ctrl + cmd + Digit7', false, 'Control + Super + Alt + Shift + 7'],
    // Duplicates and unknown modifier names are not shown.
    ['Ctrl+Control+Hyper+KeyA', false, 'Control + A'],
    ['CmdOrCtrl+Option+Numpad4', false, 'Control + Alt + Numpad 4'],
    ['Shift+ArrowLeft', false, 'Shift + Left'],
    ['Alt+NumpadDecimal', false, 'Alt + Numpad .'],
    ['Control+NumpadEnter', false, 'Control + Numpad Enter'],
    ['Control+F5', false, 'Control + F5'],
    // An empty last part is the space bar.
    ['Control+Shift+', false, 'Control + Shift + Space'],
  ])('%j (mac %s) shows %j', (accelerator, mac, shown) => {
    expect(displayShortcut(accelerator, mac)).toBe(shown);
  });
});
