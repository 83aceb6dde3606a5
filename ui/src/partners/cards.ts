// The cards of the Partners page: the partners in their order, repeated until the grid is full.
import type { Partner } from '@/launch/partners';

export const CARD_COUNT = 30;
export const FEATURED_CARDS = 5;
const COPY_ID_BASE = 1000;

/** Every partner once, then copies (with the id 1000 + position) until there are 30 cards. */
export function partnerCards(partners: readonly Partner[]): Partner[] {
  if (partners.length === 0) return [];
  const cards = [...partners];
  for (let n = cards.length; n < CARD_COUNT; n++) cards.push({ ...partners[n % partners.length], id: COPY_ID_BASE + n });
  return cards;
}
