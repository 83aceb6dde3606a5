import { AnimatePresence, motion } from 'motion/react';
import { AlertCircle, AlertTriangle, CheckCircle2, Info, X } from 'lucide-react';
import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';
import { LAYER } from '@/components/ui/layers';
import { cn } from '@/lib/utils';

export type ToastType = 'success' | 'error' | 'warning' | 'info';

export interface Toast {
  id: string;
  message: string;
  type: ToastType;
  duration: number;
}

export const DEFAULT_TOAST_MS = 3000;

interface ToastValue {
  showToast(message: string, type?: ToastType, duration?: number): void;
}

const ToastContext = createContext<ToastValue | null>(null);

function newId(): string {
  let id = '';
  while (id.length < 9) id += Math.random().toString(36).slice(2);
  return id.slice(0, 9);
}

const looks = {
  success: { border: 'border-success/30', icon: <CheckCircle2 className="size-5 shrink-0 text-success" /> },
  error: { border: 'border-destructive/30', icon: <AlertCircle className="size-5 shrink-0 text-destructive" /> },
  warning: { border: 'border-warning/30', icon: <AlertTriangle className="size-5 shrink-0 text-warning" /> },
  info: { border: 'border-info/30', icon: <Info className="size-5 shrink-0 text-info" /> },
} as const;

function ToastItem({ toast, onClose }: { toast: Toast; onClose(id: string): void }) {
  useEffect(() => {
    const t = setTimeout(() => onClose(toast.id), toast.duration || DEFAULT_TOAST_MS);
    return () => clearTimeout(t);
  }, [toast.id, toast.duration, onClose]);
  // A kind this table does not know still shows, as information.
  const look = looks[toast.type] ?? looks.info;
  return (
    <motion.div
      layout
      role="status"
      data-type={toast.type}
      initial={{ opacity: 0, x: 100, scale: 0.9 }}
      animate={{ opacity: 1, x: 0, scale: 1 }}
      exit={{ opacity: 0, x: 100, scale: 0.9 }}
      transition={{ type: 'spring', damping: 20, stiffness: 300 }}
      className={cn(
        'pointer-events-auto flex min-w-[280px] max-w-[400px] items-center gap-3 rounded-xl border bg-cv-dark-800/95 px-4 py-3 shadow-lg backdrop-blur',
        look.border,
      )}
    >
      {look.icon}
      <span className="min-w-0 flex-1 whitespace-pre-line break-words text-sm text-white">{toast.message}</span>
      <button type="button" aria-label="Close" onClick={() => onClose(toast.id)} className="text-muted-foreground hover:text-white">
        <X className="size-4" />
      </button>
    </motion.div>
  );
}

export function ToastProvider({ children }: { children: ReactNode }) {
  const [toasts, setToasts] = useState<Toast[]>([]);
  const remove = useCallback((id: string) => setToasts((ts) => ts.filter((t) => t.id !== id)), []);
  const showToast = useCallback((message: string, type: ToastType = 'success', duration = DEFAULT_TOAST_MS) => {
    setToasts((ts) => [...ts, { id: newId(), message, type, duration }]);
  }, []);
  const value = useMemo(() => ({ showToast }), [showToast]);
  return (
    <ToastContext.Provider value={value}>
      {children}
      {/* An open dialog hides the rest of the page from assistive technology; not its notices. */}
      <div data-toast-region="" data-radix-aria-hidden-exclude="" className={cn('pointer-events-none fixed right-4 top-4 flex flex-col gap-2', LAYER.toast)}>
        <AnimatePresence>
          {toasts.map((t) => (
            <ToastItem key={t.id} toast={t} onClose={remove} />
          ))}
        </AnimatePresence>
      </div>
    </ToastContext.Provider>
  );
}

export function useToast(): ToastValue {
  const v = useContext(ToastContext);
  if (!v) throw new Error('useToast must be used within a ToastProvider');
  return v;
}
