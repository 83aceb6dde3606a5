import * as A from '@radix-ui/react-alert-dialog';
import type { ComponentProps } from 'react';
import { cn } from '@/lib/utils';
import { buttonClass } from './button';
import { LAYER } from './layers';

export const AlertDialog = A.Root;
export const AlertDialogTrigger = A.Trigger;

export function AlertDialogContent({ className, ...p }: ComponentProps<typeof A.Content>) {
  return (
    <A.Portal>
      <A.Overlay className={cn('fixed inset-0 bg-black/80 data-[state=open]:animate-fadeIn', LAYER.modal)} />
      <A.Content
        className={cn(
          LAYER.modal,
          'fixed left-1/2 top-1/2 grid w-full max-w-lg -translate-x-1/2 -translate-y-1/2 gap-4 rounded-lg border bg-cv-dark-800 p-6 shadow-lg',
          className,
        )}
        {...p}
      />
    </A.Portal>
  );
}

export function AlertDialogHeader({ className, ...p }: ComponentProps<'div'>) {
  return <div className={cn('flex flex-col gap-2 text-center sm:text-left', className)} {...p} />;
}
export function AlertDialogFooter({ className, ...p }: ComponentProps<'div'>) {
  return <div className={cn('flex flex-col-reverse gap-2 sm:flex-row sm:justify-end', className)} {...p} />;
}
export function AlertDialogTitle({ className, ...p }: ComponentProps<typeof A.Title>) {
  return <A.Title className={cn('text-lg font-semibold', className)} {...p} />;
}
export function AlertDialogDescription({ className, ...p }: ComponentProps<typeof A.Description>) {
  return <A.Description className={cn('text-sm text-muted-foreground', className)} {...p} />;
}
export function AlertDialogAction({ className, ...p }: ComponentProps<typeof A.Action>) {
  return <A.Action className={buttonClass('default', 'default', className)} {...p} />;
}
export function AlertDialogCancel({ className, ...p }: ComponentProps<typeof A.Cancel>) {
  return <A.Cancel className={buttonClass('outline', 'default', className)} {...p} />;
}
