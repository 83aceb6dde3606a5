// The one door to the store library: every store is made through here.
export { create } from 'zustand';
export { useShallow } from 'zustand/react/shallow';
export type { StoreApi, UseBoundStore } from 'zustand';
