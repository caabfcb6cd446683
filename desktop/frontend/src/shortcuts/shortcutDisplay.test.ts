import { describe, expect, it } from 'vitest';
import { displayShortcut } from './shortcutDisplay';

describe('displayShortcut', () => {
  it.each([
    ['CommandOrControl+Shift+Space', false, 'Ctrl+Shift+Space'],
    ['CommandOrControl+Shift+Space', true, 'Command + Shift + Space'],
    ['Super+Alt+KeyK', false, 'Super+Alt+K'],
    ['Super+Alt+KeyK', true, 'Command + Option + K'],
    // Order is fixed whatever the text's order; case and blanks do not matter.
    [' shift + ALT + ctrl + cmd + Digit7', false, 'Ctrl+Super+Alt+Shift+7'],
    // Duplicates and unknown modifier names are not shown.
    ['Ctrl+Control+Hyper+KeyA', false, 'Ctrl+A'],
    ['CmdOrCtrl+Option+Numpad4', false, 'Ctrl+Alt+Numpad 4'],
    ['Shift+ArrowLeft', false, 'Shift+Left'],
    ['Alt+NumpadDecimal', false, 'Alt+Numpad .'],
    ['Control+NumpadEnter', false, 'Ctrl+Numpad Enter'],
    ['Control+F5', false, 'Ctrl+F5'],
    // An empty last part is the space bar.
    ['Control+Shift+', false, 'Ctrl+Shift+Space'],
  ])('%j (mac %s) shows %j', (accelerator, mac, shown) => {
    expect(displayShortcut(accelerator, mac)).toBe(shown);
  });
});
