// Long texts of the settings lists are cut to 240 characters until expanded.
// Counted in code points, so a cut never splits a character in two.

export const kClampLimit = 240;

export function clampText(text: string): { shown: string; clamped: boolean } {
  const characters = Array.from(text);
  if (characters.length <= kClampLimit) return { shown: text, clamped: false };
  return { shown: `${characters.slice(0, kClampLimit).join('')}…`, clamped: true };
}
