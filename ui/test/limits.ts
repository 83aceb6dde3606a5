// Outer bounds of the tests' waits on events. A wait ends as soon as its event comes, so these
// only decide how long a real failure takes to be told: they are generous, since a loaded machine
// makes every step slower without making any of them wrong.

/** The longest a single wait on the page or the backend (findBy…, waitFor, vi.waitFor) may take. */
export const WAIT_MS = 60_000;
export const WAIT = { timeout: WAIT_MS } as const;
