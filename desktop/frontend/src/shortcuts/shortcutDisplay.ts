// Shows an accelerator text ("CommandOrControl+Shift+Space") the way the
// user's platform names its keys ("Ctrl+Shift+Space" here): one function for
// the current values, the recorded candidate, the confirmation and the
// welcome. The accelerator texts themselves are read only here.

// The spotlight's shortcut until the settings say otherwise.
export const kDefaultSpotlightAccelerator = 'CommandOrControl+Shift+Space';

type Modifier = 'Control' | 'Command' | 'Option' | 'Shift';

const kModifierOrder: readonly Modifier[] = ['Control', 'Command', 'Option', 'Shift'];

const kKeyNames: Record<string, string> = {
  ArrowLeft: 'Left',
  ArrowRight: 'Right',
  ArrowUp: 'Up',
  ArrowDown: 'Down',
  NumpadAdd: 'Numpad +',
  NumpadSubtract: 'Numpad -',
  NumpadMultiply: 'Numpad *',
  NumpadDivide: 'Numpad /',
  NumpadDecimal: 'Numpad .',
  NumpadEnter: 'Numpad Enter',
  NumpadEqual: 'Numpad =',
};

export function isMacPlatform(): boolean {
  return typeof navigator !== 'undefined' && (navigator.platform ?? '').includes('Mac');
}

function modifierOf(name: string, mac: boolean): Modifier | string {
  switch (name.toLowerCase()) {
    case 'commandorcontrol':
    case 'cmdorctrl':
      return mac ? 'Command' : 'Control';
    case 'cmd':
    case 'command':
    case 'super':
      return 'Command';
    case 'ctrl':
    case 'control':
      return 'Control';
    case 'alt':
    case 'option':
      return 'Option';
    case 'shift':
      return 'Shift';
    default:
      return name;
  }
}

function keyName(key: string): string {
  const letter = /^Key([A-Z])$/.exec(key);
  if (letter) return letter[1];
  const digit = /^Digit([0-9])$/.exec(key);
  if (digit) return digit[1];
  const numpad = /^Numpad([0-9])$/.exec(key);
  if (numpad) return `Numpad ${numpad[1]}`;
  return kKeyNames[key] ?? key;
}

function modifierLabel(modifier: Modifier, mac: boolean): string {
  if (mac) return modifier;
  if (modifier === 'Option') return 'Alt';
  // Linux desktops call the logo key Super.
  if (modifier === 'Command') return 'Super';
  if (modifier === 'Control') return 'Ctrl';
  return modifier;
}

export function displayShortcut(accelerator: string, mac: boolean = isMacPlatform()): string {
  const parts = accelerator.split('+').map((part) => part.trim());
  const key = parts.pop() || 'Space';
  const modifiers = new Set(parts.map((part) => modifierOf(part, mac)));
  const shown = kModifierOrder.filter((modifier) => modifiers.has(modifier)).map((m) => modifierLabel(m, mac));
  return [...shown, keyName(key)].join(mac ? ' + ' : '+');
}
