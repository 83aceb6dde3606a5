import type { TranslationTable } from './locales/en';

export type Params = Readonly<Record<string, unknown>>;

/** The text under a dotted key, or the key itself when the key names no text. */
export function lookupKey(table: TranslationTable, key: string): string {
  let node: string | TranslationTable | undefined = table;
  for (const part of key.split('.')) {
    if (node === undefined || typeof node === 'string' || !Object.prototype.hasOwnProperty.call(node, part)) {
      return key;
    }
    node = node[part];
  }
  return typeof node === 'string' ? node : key;
}

export function interpolate(text: string, params?: Params): string {
  if (!params) return text;
  let out = text;
  for (const [name, value] of Object.entries(params)) {
    out = out.split(`{{${name}}}`).join(String(value));
  }
  return out;
}

export function translate(table: TranslationTable, key: string, params?: Params): string {
  return interpolate(lookupKey(table, key), params);
}
