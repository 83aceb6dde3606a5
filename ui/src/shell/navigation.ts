import { FolderOpen, House, Server, Settings, Users, type LucideIcon } from 'lucide-react';

export interface NavEntry {
  readonly path: string;
  readonly icon: LucideIcon;
  readonly labelKey: string;
}

export const NAV_ENTRIES: readonly NavEntry[] = [
  { path: '/', icon: House, labelKey: 'nav.home' },
  { path: '/profiles', icon: FolderOpen, labelKey: 'nav.profiles' },
  { path: '/accounts', icon: Users, labelKey: 'nav.accounts' },
  { path: '/partners', icon: Server, labelKey: 'nav.partners' },
  { path: '/settings', icon: Settings, labelKey: 'nav.settings' },
];

/**
 * The entry the bar marks for a path: the entry itself or a path below it (by whole segments);
 * only "/" itself marks Home. Paths that name no page are sent to Home by the router, so the bar
 * and the page shown always agree.
 */
export function activeEntryIndex(pathname: string): number {
  return NAV_ENTRIES.findIndex((e) => e.path === pathname || (e.path !== '/' && pathname.startsWith(`${e.path}/`)));
}

export interface IndicatorBox {
  left: number;
  width: number;
}

export const INDICATOR_WIDTH = 60;

/** Translation and stretch that lay the 60 px bar under an entry's label, 8 px in on each side. */
export function indicatorTransform(group: IndicatorBox, entry: IndicatorBox): { x: number; scale: number } {
  const innerLeft = entry.left - group.left + 8;
  const innerWidth = entry.width - 16;
  return { x: innerLeft + innerWidth / 2 - INDICATOR_WIDTH / 2, scale: innerWidth / INDICATOR_WIDTH };
}
