// The Home page's error: the failure of the last Play sequence (or of a stop). It lives outside
// the page because a sequence outlasts the visit that started it: a download that fails while
// another page is shown is still Home's to show when the player comes back.
import { create } from '@/stores/store';

interface PlayErrorState {
  /** The text the Home page shows in its error display, or null. */
  error: string | null;
  show(text: string): void;
  clear(): void;
}

export const usePlayError = create<PlayErrorState>()((set) => ({
  error: null,
  show: (text) => set({ error: text }),
  clear: () => set({ error: null }),
}));
