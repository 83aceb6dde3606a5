import * as S from '@radix-ui/react-select';
import { Check, ChevronDown, ChevronUp } from 'lucide-react';
import type { ComponentProps } from 'react';
import { styleNonce } from '@/lib/nonce';
import { cn } from '@/lib/utils';

export const Select = S.Root;
export const SelectGroup = S.Group;
export const SelectValue = S.Value;

export function SelectTrigger({ className, children, ...p }: ComponentProps<typeof S.Trigger>) {
  return (
    <S.Trigger
      className={cn(
        'flex h-12 w-full items-center justify-between gap-2 rounded-xl border bg-cv-dark-700 px-4 text-sm outline-none',
        'focus-visible:ring-2 focus-visible:ring-ring disabled:cursor-not-allowed disabled:opacity-50',
        className,
      )}
      {...p}
    >
      {children}
      <S.Icon asChild>
        <ChevronDown className="size-4 text-cv-orange" />
      </S.Icon>
    </S.Trigger>
  );
}

export function SelectContent({ className, children, position = 'popper', ...p }: ComponentProps<typeof S.Content>) {
  return (
    <S.Portal>
      <S.Content
        position={position}
        className={cn(
          'relative z-[180] max-h-96 min-w-[8rem] overflow-hidden rounded-xl border bg-cv-dark-800 text-foreground shadow-md',
          position === 'popper' && 'w-full min-w-[var(--radix-select-trigger-width)] translate-y-1',
          className,
        )}
        {...p}
      >
        <S.ScrollUpButton className="flex cursor-default items-center justify-center py-1">
          <ChevronUp className="size-4" />
        </S.ScrollUpButton>
        {/* The viewport adds a style element of its own; it must carry the page's nonce. */}
        <S.Viewport nonce={styleNonce()} className="p-1">
          {children}
        </S.Viewport>
        <S.ScrollDownButton className="flex cursor-default items-center justify-center py-1">
          <ChevronDown className="size-4" />
        </S.ScrollDownButton>
      </S.Content>
    </S.Portal>
  );
}

export function SelectItem({ className, children, ...p }: ComponentProps<typeof S.Item>) {
  return (
    <S.Item
      className={cn(
        'relative flex w-full cursor-default select-none items-center rounded-md py-2 pl-2 pr-8 text-sm outline-none',
        'focus:bg-cv-dark-600 data-[state=checked]:text-cv-orange data-[disabled]:pointer-events-none data-[disabled]:opacity-50',
        className,
      )}
      {...p}
    >
      <span className="absolute right-2 flex size-3.5 items-center justify-center">
        <S.ItemIndicator>
          <Check className="size-4 text-cv-orange" />
        </S.ItemIndicator>
      </span>
      <S.ItemText>{children}</S.ItemText>
    </S.Item>
  );
}

export function SelectLabel({ className, ...p }: ComponentProps<typeof S.Label>) {
  return <S.Label className={cn('px-2 py-1.5 text-xs text-muted-foreground', className)} {...p} />;
}

export function SelectSeparator({ className, ...p }: ComponentProps<typeof S.Separator>) {
  return <S.Separator className={cn('-mx-1 my-1 h-px bg-border', className)} {...p} />;
}
