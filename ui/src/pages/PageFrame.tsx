import type { ReactNode } from 'react';

/** The common frame of a page: its heading and the area its contents go into. */
export function PageFrame({ title, subtitle, testId, actions, children }: { title: string; subtitle?: string; testId: string; actions?: ReactNode; children?: ReactNode }) {
  return (
    <div data-testid={testId} className="mx-auto w-full max-w-7xl px-6 py-8">
      <header className="mb-6 flex items-start justify-between gap-4">
        <div>
          <h1 className="text-3xl font-bold">{title}</h1>
          {subtitle && <p className="mt-1 text-muted-foreground">{subtitle}</p>}
        </div>
        {actions}
      </header>
      {children}
    </div>
  );
}
