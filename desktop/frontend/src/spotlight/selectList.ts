// Open select lists in the spotlight's settings menu carry this class;
// Escape and outside presses leave the popover alone while one is open.
export const kSelectContentClass = 'spot-select-content';
