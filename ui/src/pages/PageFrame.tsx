import type { ReactNode } from 'react';

/** The common frame of a page: its heading and the area its contents go into. */
export function PageFrame({ title, subtitle, testId, children }: { title: string; subtitle?: string; testId: string; children?: ReactNode }) {
  return (
    <div data-testid={testId} className="mx-auto w-full max-w-7xl px-6 py-8 animate-fadeIn">
      <header className="mb-6">
        <h1 className="text-3xl font-bold">{title}</h1>
        {subtitle && <p className="mt-1 text-muted-foreground">{subtitle}</p>}
      </header>
      {children}
    </div>
  );
}
