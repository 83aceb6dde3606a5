import type { ComponentProps } from 'react';
import { cn } from '@/lib/utils';

export function Card({ className, ...p }: ComponentProps<'div'>) {
  return <div className={cn('flex flex-col gap-6 rounded-xl border bg-card py-6 text-card-foreground shadow-flat-sm', className)} {...p} />;
}
export function CardHeader({ className, ...p }: ComponentProps<'div'>) {
  return <div className={cn('flex flex-col gap-1.5 px-6', className)} {...p} />;
}
export function CardTitle({ className, ...p }: ComponentProps<'div'>) {
  return <div className={cn('font-semibold leading-none', className)} {...p} />;
}
export function CardDescription({ className, ...p }: ComponentProps<'div'>) {
  return <div className={cn('text-sm text-muted-foreground', className)} {...p} />;
}
export function CardContent({ className, ...p }: ComponentProps<'div'>) {
  return <div className={cn('px-6', className)} {...p} />;
}
export function CardFooter({ className, ...p }: ComponentProps<'div'>) {
  return <div className={cn('flex items-center px-6', className)} {...p} />;
}
