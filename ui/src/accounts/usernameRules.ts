export const USERNAME_MAX = 16;
export const USERNAME_MIN = 3;
export const MAX_ACCOUNTS = 20;

/** The translation key of the first rule an offline name breaks, or null; an empty name breaks none. */
export function usernameError(name: string): string | null {
  if (!name) return null;
  if (name.length < USERNAME_MIN) return 'accounts.usernameTooShort';
  if (name.length > USERNAME_MAX) return 'accounts.usernameTooLong';
  if (!/^[A-Za-z0-9_]+$/.test(name)) return 'accounts.usernameInvalidChars';
  return null;
}

/** The failure of a sign-in whose Microsoft account owns no copy of the game. */
export function isNoGameFailure(text: string): boolean {
  return text.includes('Minecraft profile fetch failed') && text.includes('404');
}

/** A sign-in the user ended by closing the window: nothing to show. */
export function isCancelledFailure(text: string): boolean {
  return /cancelled|canceled|closed/.test(text);
}
