import { RefreshCw } from 'lucide-react';
import { useRouteError } from 'react-router';
import { Button } from '@/components/ui/button';
import { failureText } from '@/lib/failure';

/** Stands in for a page that failed to render or whose code failed to load. */
export function PageError() {
  const error = useRouteError();
  return (
    <div role="alert" className="mx-auto mt-16 max-w-md rounded-xl border border-destructive/30 bg-cv-dark-800 p-6 text-center">
      <h2 className="font-semibold">This page could not be shown</h2>
      <p className="mt-2 break-all font-mono text-xs text-muted-foreground">{failureText(error)}</p>
      <Button className="mt-4" onClick={() => window.location.reload()}>
        <RefreshCw className="size-4" />
        Reload
      </Button>
    </div>
  );
}
