import { AlertTriangle, X } from 'lucide-react';
import { cn } from '@/lib/utils';
import { Button } from './button';
import { Modal } from './modal';

export interface ConfirmDialogProps {
  isOpen: boolean;
  onClose(): void;
  onConfirm(): void;
  title: string;
  description: string;
  confirmText?: string;
  cancelText?: string;
  variant?: 'default' | 'danger' | 'warning';
  isLoading?: boolean;
}

export function ConfirmDialog({
  isOpen,
  onClose,
  onConfirm,
  title,
  description,
  confirmText = 'Confirm',
  cancelText = 'Cancel',
  variant = 'default',
  isLoading = false,
}: ConfirmDialogProps) {
  const confirmLook = {
    default: 'btn-primary-action',
    danger: 'bg-cv-orange text-black hover:bg-cv-orange/90',
    warning: 'bg-cv-yellow text-black hover:bg-cv-yellow/90',
  }[variant];
  return (
    <Modal
      open={isOpen}
      onClose={isLoading ? undefined : onClose}
      title={title}
      veilClassName="bg-black/50"
      className="max-w-md rounded-xl border bg-cv-dark-800 p-6 shadow-xl"
    >
      <div className="flex items-start gap-3">
        <AlertTriangle className={cn('mt-0.5 size-5 shrink-0', variant === 'warning' ? 'text-cv-yellow' : 'text-cv-orange')} />
        <h2 className="flex-1 text-lg font-semibold">{title}</h2>
        <button type="button" aria-label="Close" onClick={onClose} disabled={isLoading} className="text-muted-foreground hover:text-foreground">
          <X className="size-4" />
        </button>
      </div>
      <p className="mt-3 text-sm text-muted-foreground">{description}</p>
      <div className="mt-6 flex justify-end gap-2">
        <Button variant="secondary" onClick={onClose} disabled={isLoading}>
          {cancelText}
        </Button>
        <Button className={confirmLook} onClick={onConfirm} disabled={isLoading}>
          {isLoading ? 'Loading...' : confirmText}
        </Button>
      </div>
    </Modal>
  );
}
