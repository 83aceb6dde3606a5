import * as Dialog from '@radix-ui/react-dialog';
import { AlertTriangle, X } from 'lucide-react';
import type { ReactNode } from 'react';
import { LAYER } from '@/components/ui/layers';
import { useReturnFocus } from '@/lib/focusNext';
import { cn } from '@/lib/utils';

interface Props {
  open: boolean;
  onClose(): void;
  title: ReactNode;
  icon?: ReactNode;
  closeLabel: string;
  className?: string;
  children: ReactNode;
  testId?: string;
  /** The page's error, repeated here while the dialog covers the page's banner. */
  error?: string | null;
}

/** A dialog of the Accounts page over a darkened, blurred backdrop; a click on it closes. */
export function AccountDialog({ open, onClose, title, icon, closeLabel, className, children, testId, error }: Props) {
  const returnFocus = useReturnFocus(open);
  return (
    <Dialog.Root open={open} onOpenChange={(o) => !o && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay
          className={cn('fixed inset-0 grid place-items-center overflow-y-auto bg-black/60 p-4 backdrop-blur-sm data-[state=open]:animate-fadeIn', LAYER.modal)}
        >
          <Dialog.Content
            aria-describedby={undefined}
            data-testid={testId}
            {...returnFocus}
            className={cn('relative w-full max-w-md rounded-2xl border bg-cv-dark-800 p-6 shadow-2xl data-[state=open]:animate-dialog-in', className)}
          >
            <div className="mb-5 flex items-center gap-3">
              {icon}
              <Dialog.Title className="flex-1 text-lg font-semibold">{title}</Dialog.Title>
              <Dialog.Close aria-label={closeLabel} className="rounded-md p-1 text-muted-foreground hover:bg-cv-dark-600 hover:text-white">
                <X className="size-4" />
              </Dialog.Close>
            </div>
            {error && (
              <p
                role="alert"
                data-testid="dialog-error"
                className="mb-4 flex items-start gap-2 rounded-lg border border-destructive/30 bg-destructive/10 p-3 text-xs text-red-300"
              >
                <AlertTriangle className="mt-0.5 size-3.5 shrink-0 text-red-400" />
                <span className="break-words">{error}</span>
              </p>
            )}
            {children}
          </Dialog.Content>
        </Dialog.Overlay>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
