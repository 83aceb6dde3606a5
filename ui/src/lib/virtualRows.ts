// A list that draws only the rows near its scrolling view. Each row stays a real element with
// its own labels and roles while it is drawn; a row that holds the focus (and its neighbours,
// so that Tab goes on in order) stays drawn when it scrolls out of view, and the browser
// scrolls a row that takes the focus into view, which draws the rows around it.
import { useCallback, useLayoutEffect, useMemo, useRef, useState, type RefCallback } from 'react';

export interface VirtualRowsOptions {
  count: number;
  /** A row's key, kept by the row across changes of the list: its measured height goes with it. */
  keyOf(index: number): string;
  /** A row's height before it is drawn, in px. */
  estimate: number;
  /** Space between two rows, in px. */
  gap?: number;
  /** How far beyond each edge of the view rows are drawn, in px. */
  overscan?: number;
}

export interface VirtualRow {
  index: number;
  key: string;
  /** From the list's top, in px. */
  top: number;
}

export interface VirtualRows {
  /** On the element that holds the rows; it needs `position: relative` and the height `total`. */
  listRef: RefCallback<HTMLElement>;
  /** On each drawn row, which carries `data-row-key` with its key and stands at `top`. */
  measureRef: RefCallback<HTMLElement>;
  rows: VirtualRow[];
  total: number;
}

// The view is followed in steps, so that scrolling draws again only every few rows.
const STEP_PX = 48;
const ROW_KEY = 'data-row-key';

function scrollingParent(el: HTMLElement): HTMLElement | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const y = getComputedStyle(p).overflowY;
    if (y === 'auto' || y === 'scroll') return p;
  }
  return null;
}

export function useVirtualRows({ count, keyOf, estimate, gap = 0, overscan = 600 }: VirtualRowsOptions): VirtualRows {
  const heights = useRef(new Map<string, number>());
  const [measured, setMeasured] = useState(0);
  const [list, setList] = useState<HTMLElement | null>(null);
  // The part of the list in view: its top in steps, and its height.
  const [view, setView] = useState({ top: 0, height: typeof window === 'undefined' ? 800 : window.innerHeight });
  const [focused, setFocused] = useState<string | null>(null);

  const observer = useMemo(
    () =>
      typeof ResizeObserver === 'undefined'
        ? null
        : new ResizeObserver((entries) => {
            let changed = false;
            for (const e of entries) {
              const key = (e.target as HTMLElement).getAttribute(ROW_KEY);
              const h = e.borderBoxSize?.[0]?.blockSize ?? (e.target as HTMLElement).offsetHeight;
              if (key === null || h === 0 || heights.current.get(key) === h) continue;
              heights.current.set(key, h);
              changed = true;
            }
            if (changed) setMeasured((n) => n + 1);
          }),
    [],
  );
  const measureRef = useCallback<RefCallback<HTMLElement>>(
    (el) => {
      if (!el || !observer) return;
      observer.observe(el);
      return () => observer.unobserve(el);
    },
    [observer],
  );

  // Where the view is, as the list sees it.
  useLayoutEffect(() => {
    if (!list) return;
    const resized = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(() => follow());
    // Found at the first look, and followed from then on.
    let scroller: HTMLElement | null | undefined;
    const follow = () => {
      if (scroller === undefined) {
        scroller = scrollingParent(list);
        (scroller ?? window).addEventListener('scroll', follow, { passive: true });
        if (scroller) resized?.observe(scroller);
      }
      const viewTop = scroller ? scroller.getBoundingClientRect().top : 0;
      const height = scroller ? scroller.clientHeight : window.innerHeight;
      const top = Math.max(0, viewTop - list.getBoundingClientRect().top);
      const stepped = Math.floor(top / STEP_PX) * STEP_PX;
      setView((v) => (v.top === stepped && v.height === height ? v : { top: stepped, height }));
    };
    // The first look waits for the next frame: asked now, the scroller's style and the list's
    // place would make the browser lay out everything just drawn inside this task.
    const first = typeof requestAnimationFrame === 'function' ? requestAnimationFrame(follow) : 0;
    if (!first) follow();
    const onFocus = (e: FocusEvent) => setFocused((e.target as Element).closest(`[${ROW_KEY}]`)?.getAttribute(ROW_KEY) ?? null);
    const onBlur = (e: FocusEvent) => {
      if (!list.contains(e.relatedTarget as Node | null)) setFocused(null);
    };
    list.addEventListener('focusin', onFocus);
    list.addEventListener('focusout', onBlur);
    return () => {
      if (first) cancelAnimationFrame(first);
      if (scroller !== undefined) (scroller ?? window).removeEventListener('scroll', follow);
      resized?.disconnect();
      list.removeEventListener('focusin', onFocus);
      list.removeEventListener('focusout', onBlur);
    };
  }, [list]);

  const layout = useMemo(() => {
    const tops = new Float64Array(count + 1);
    const keys: string[] = new Array(count);
    for (let i = 0; i < count; i++) {
      keys[i] = keyOf(i);
      tops[i + 1] = tops[i] + (heights.current.get(keys[i]) ?? estimate) + (i < count - 1 ? gap : 0);
    }
    // Rows that left the list for good (a console's old lines) leave their heights behind.
    if (heights.current.size > 2 * count + 1000) {
      const kept = new Set(keys);
      for (const k of heights.current.keys()) if (!kept.has(k)) heights.current.delete(k);
    }
    return { tops, keys };
    // `measured` counts the heights' changes, which live in a ref.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [count, keyOf, estimate, gap, measured]);

  const rows = useMemo(() => {
    const { tops, keys } = layout;
    // The first row whose bottom is below `y`.
    const rowAt = (y: number) => {
      let lo = 0;
      let hi = count;
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (tops[mid + 1] <= y) lo = mid + 1;
        else hi = mid;
      }
      return lo;
    };
    const first = rowAt(view.top - overscan);
    const last = Math.min(count, rowAt(view.top + STEP_PX + view.height + overscan) + 1);
    const drawn = new Set<number>();
    for (let i = first; i < last; i++) drawn.add(i);
    if (focused !== null) {
      const f = keys.indexOf(focused);
      for (const i of [f - 1, f, f + 1]) if (f >= 0 && i >= 0 && i < count) drawn.add(i);
    }
    return [...drawn].sort((a, b) => a - b).map((index) => ({ index, key: keys[index], top: tops[index] }));
  }, [layout, view, overscan, focused, count]);

  return { listRef: setList, measureRef, rows, total: layout.tops[count] };
}
