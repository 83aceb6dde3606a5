import * as Dialog from '@radix-ui/react-dialog';
import type { ComponentProps, ReactNode } from 'react';
import { useReturnFocus } from '@/lib/focusNext';
import { cn } from '@/lib/utils';
import { LAYER, TOAST_REGION } from './layers';

export interface ModalProps {
  open: boolean;
  /**
   * Leaving the dialog by Escape, the veil or a close control. Without it (a question that must
   * be answered, or a save under way) the dialog stays.
   */
  onClose?: () => void;
  /** The dialog's name for assistive technology; shown by the dialog's own heading. */
  title: string;
  testId?: string;
  /** The panel's look; the veil centres it. */
  className?: string;
  veilClassName?: string;
  layer?: string;
  children: ReactNode;
  /** Rendered as a form: Enter in a field submits it. */
  onSubmit?: ComponentProps<'form'>['onSubmit'];
  /** Sees Escape before the dialog closes on it; `preventDefault` keeps it open. */
  onEscapeKeyDown?: (e: KeyboardEvent) => void;
}

/**
 * A modal dialog: it covers the whole window, takes the focus (the first field marked
 * `autoFocus`, else the first control), keeps Tab inside and gives the focus back when it closes.
 */
export function Modal({ open, onClose, title, testId, className, veilClassName, layer = LAYER.modal, children, onSubmit, onEscapeKeyDown }: ModalProps) {
  const returnFocus = useReturnFocus(open);
  const panel = cn('relative my-auto w-full outline-none data-[state=open]:animate-dialog-in', className);
  return (
    <Dialog.Root open={open} onOpenChange={(o) => !o && onClose?.()}>
      <Dialog.Portal>
        <Dialog.Overlay
          data-testid={testId ? `${testId}-veil` : undefined}
          className={cn(
            'fixed inset-0 flex justify-center overflow-y-auto bg-black/60 p-4 backdrop-blur-sm data-[state=open]:animate-fadeIn',
            layer,
            veilClassName,
          )}
        >
          <Dialog.Content
            asChild
            aria-describedby={undefined}
            data-testid={testId}
            onEscapeKeyDown={onEscapeKeyDown}
            {...returnFocus}
            onPointerDownOutside={(e) => {
              const target = e.detail.originalEvent.target as Element | null;
              if (target?.closest?.(`[${TOAST_REGION}]`)) e.preventDefault();
            }}
          >
            {onSubmit ? (
              <form className={panel} onSubmit={onSubmit}>
                <Dialog.Title className="sr-only">{title}</Dialog.Title>
                {children}
              </form>
            ) : (
              <div className={panel}>
                <Dialog.Title className="sr-only">{title}</Dialog.Title>
                {children}
              </div>
            )}
          </Dialog.Content>
        </Dialog.Overlay>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
