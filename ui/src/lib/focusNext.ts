// Where the keyboard goes on after an action whose control went away (a dialog that made an
// account or a profile, a page that led on to another): the control the player continues
// with takes the focus, now if it is shown, else as it mounts. Elements name themselves by a
// key through `focusTarget`, so nothing searches a list (a list may draw only its rows in view).
import { useCallback, useRef } from 'react';

const shown = new Map<string, HTMLElement>();
let wanted: string | null = null;
let sentTo: HTMLElement | null = null;

function take(el: HTMLElement) {
  wanted = null;
  sentTo = el;
  el.focus({ preventScroll: false });
}

// The player's next key or click ends the wait: a control that comes later is not the place
// they went on from.
let listening = false;
function forgetOnInput() {
  if (listening) return;
  listening = true;
  const forget = () => (wanted = null);
  document.addEventListener('keydown', forget, true);
  document.addEventListener('pointerdown', forget, true);
}

/** Sends the focus to the element of `key` once it is shown. */
export function focusWhenShown(key: string) {
  forgetOnInput();
  wanted = key;
  const el = shown.get(key);
  if (el?.isConnected) take(el);
}

/**
 * For a closing dialog: whether the focus was sent on (or is about to be), so that the dialog
 * does not give it back to the control that opened it.
 */
export function focusSentOn(): boolean {
  return wanted !== null || (sentTo !== null && sentTo.isConnected && document.activeElement === sentTo);
}

/** A ref that names its element `key` for `focusWhenShown` (for rows drawn in a loop). */
export function focusTarget<T extends HTMLElement>(key: string) {
  return (el: T | null) => {
    if (!el) return;
    shown.set(key, el);
    if (wanted === key) take(el);
    return () => {
      if (shown.get(key) === el) shown.delete(key);
    };
  };
}

/** `focusTarget`, kept from render to render. */
export function useFocusTarget<T extends HTMLElement>(key: string) {
  return useCallback(focusTarget<T>(key), [key]);
}

/**
 * A dialog's close handler: it gives the focus back to the control that had it when the dialog
 * opened (a dialog opened from the page's state has no trigger of its own to go back to), unless
 * the focus was sent on. The control is noted as `open` turns true, before a field of the
 * dialog takes the focus.
 */
export function useReturnFocus(open: boolean) {
  const opener = useRef<HTMLElement | null>(null);
  const wasOpen = useRef(false);
  if (open && !wasOpen.current) {
    const el = document.activeElement;
    opener.current = el instanceof HTMLElement && el !== document.body ? el : null;
  }
  wasOpen.current = open;
  return {
    onCloseAutoFocus: (e: Event) => {
      e.preventDefault();
      const el = opener.current;
      opener.current = null;
      if (!focusSentOn() && el?.isConnected) el.focus();
    },
  };
}
