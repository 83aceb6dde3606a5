// The Home page's error: the failure of the last Play sequence (or of a stop). It lives outside
// the page because a sequence outlasts the visit that started it: a download that fails while
// another page is shown is still Home's to show when the player comes back.
import { withCause, type FailureKind, type FailureWithCause } from '@/errors/classify';
import { create } from '@/stores/store';

interface PlayErrorState {
  /** What the Home page shows in its error display, or null. */
  error: string | FailureWithCause | null;
  /** `cause`: the failure's own text, which the display reads before `text`; `kind`: its kind. */
  show(text: string, cause?: string | null, kind?: FailureKind): void;
  clear(): void;
}

export const usePlayError = create<PlayErrorState>()((set) => ({
  error: null,
  show: (text, cause, kind) => set({ error: cause ? withCause(text, cause, kind) : text }),
  clear: () => set({ error: null }),
}));
