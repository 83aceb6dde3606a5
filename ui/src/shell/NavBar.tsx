import { startTransition, useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useLocation, useNavigate } from 'react-router';
import { useTranslation } from '@/i18n/I18nProvider';
import { cn } from '@/lib/utils';
import { activeEntryIndex, indicatorTransform, NAV_ENTRIES } from './navigation';

export function NavBar() {
  const { t, language } = useTranslation();
  const location = useLocation();
  const navigate = useNavigate();
  const groupRef = useRef<HTMLDivElement>(null);
  const barRef = useRef<HTMLDivElement>(null);
  const buttons = useRef<(HTMLButtonElement | null)[]>([]);
  const [indicator, setIndicator] = useState(0);
  const active = activeEntryIndex(location.pathname);

  useEffect(() => {
    if (active >= 0) setIndicator(active);
  }, [active]);

  // What the bar was last placed for: measuring again in the commit of a new page would lay the
  // whole page out before its first frame.
  const placedFor = useRef('');
  const place = useCallback((index: number, key = '') => {
    const group = groupRef.current?.getBoundingClientRect();
    const entry = buttons.current[index]?.getBoundingClientRect();
    const bar = barRef.current;
    if (!group || !entry || !bar) return;
    const { x, scale } = indicatorTransform(group, entry);
    bar.style.transform = `translateX(${x}px) scaleX(${scale})`;
    bar.style.opacity = entry.width > 0 ? '1' : '0';
    placedFor.current = key;
  }, []);

  useLayoutEffect(() => {
    const key = `${indicator} ${language}`;
    if (placedFor.current !== key) place(indicator, key);
  }, [indicator, language, place]);

  useEffect(() => {
    const onResize = () => place(indicator);
    window.addEventListener('resize', onResize);
    const ro = typeof ResizeObserver === 'undefined' ? undefined : new ResizeObserver(onResize);
    if (groupRef.current) ro?.observe(groupRef.current);
    return () => {
      window.removeEventListener('resize', onResize);
      ro?.disconnect();
    };
  }, [indicator, place]);

  const go = (index: number) => {
    const path = NAV_ENTRIES[index].path;
    if (path === location.pathname) return;
    setIndicator(index);
    place(index, `${index} ${language}`);
    startTransition(() => {
      void navigate(path);
    });
  };

  return (
    <nav className="absolute left-1/2 top-1/2 -translate-x-1/2 -translate-y-1/2">
      <div ref={groupRef} className="relative flex items-center gap-1">
        {NAV_ENTRIES.map((e, i) => {
          const Icon = e.icon;
          return (
            <button
              key={e.path}
              ref={(el) => {
                buttons.current[i] = el;
              }}
              type="button"
              aria-current={i === active ? 'page' : undefined}
              onClick={() => go(i)}
              className={cn(
                'flex items-center gap-2 rounded-lg px-3 py-2 text-sm font-medium transition-colors',
                i === active ? 'text-white' : 'text-muted-foreground hover:text-white',
              )}
            >
              <Icon className="size-4" />
              {t(e.labelKey)}
            </button>
          );
        })}
        <div
          ref={barRef}
          data-testid="nav-indicator"
          className="absolute -bottom-1 left-0 h-0.5 w-[60px] origin-center rounded-full bg-gradient-to-r from-cv-orange to-cv-yellow opacity-0 [transition:transform_300ms_cubic-bezier(0.4,0,0.2,1),opacity_150ms_ease-out]"
        />
      </div>
    </nav>
  );
}
