import type { ReactNode } from 'react';

/**
 * The common frame of a page: its heading and the area its contents go into. A page with an
 * icon shows it in a tile before the heading, which then takes the row up to the actions.
 */
export function PageFrame({
  title,
  subtitle,
  testId,
  icon,
  actions,
  children,
}: {
  title: string;
  subtitle?: string;
  testId: string;
  icon?: ReactNode;
  actions?: ReactNode;
  children?: ReactNode;
}) {
  return (
    <div data-testid={testId} className={`mx-auto w-full ${icon ? 'max-w-[80rem]' : 'max-w-7xl'} px-6 py-8`}>
      <header className={icon ? 'mb-6 flex items-center gap-4' : 'mb-6 flex items-start justify-between gap-4'}>
        {icon && <div className="flex size-12 items-center justify-center rounded-xl bg-gradient-to-br from-cv-orange to-cv-yellow text-black">{icon}</div>}
        <div className={icon && actions ? 'min-w-0 flex-1' : undefined}>
          <h1 className="text-3xl font-bold">{title}</h1>
          {subtitle && <p className="mt-1 text-muted-foreground">{subtitle}</p>}
        </div>
        {actions}
      </header>
      {children}
    </div>
  );
}
