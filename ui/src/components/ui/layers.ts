/**
 * Layers of the window, from the page up: the top bar (50), the console (99), modal dialogs, the
 * crash dialog (150), notices, then the menus and lists of the select and menu controls (180). A
 * modal's veil is drawn in the document's body, so no card, blur or transform of the page can
 * shrink it. Notices stay above dialogs, since they report what a dialog did, and the lists that
 * a dialog opens lie above everything.
 */
export const LAYER = {
  modal: 'z-[120]',
  toast: 'z-[170]',
} as const;

/** Marks the notices, whose clicks do not count as a click beside an open dialog. */
export const TOAST_REGION = 'data-toast-region';
