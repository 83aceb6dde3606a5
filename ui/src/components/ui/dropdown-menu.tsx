import * as Menu from '@radix-ui/react-dropdown-menu';
import { Check, ChevronRight, Circle } from 'lucide-react';
import type { ComponentProps } from 'react';
import { cn } from '@/lib/utils';

// Not modal: a modal menu hides the rest of the window from assistive technology (aria-hidden)
// while its controls stay focusable; the menu still takes the focus and Escape or a click
// outside closes it.
export function DropdownMenu(p: ComponentProps<typeof Menu.Root>) {
  return <Menu.Root modal={false} {...p} />;
}
export const DropdownMenuTrigger = Menu.Trigger;
export const DropdownMenuGroup = Menu.Group;
export const DropdownMenuSub = Menu.Sub;
export const DropdownMenuRadioGroup = Menu.RadioGroup;

const content =
  'z-[180] min-w-[8rem] overflow-hidden rounded-xl border bg-cv-dark-800 p-1 text-foreground shadow-md ' +
  'data-[state=open]:animate-menu-in data-[state=closed]:animate-menu-out';

export function DropdownMenuContent({ className, sideOffset = 4, ...p }: ComponentProps<typeof Menu.Content>) {
  return (
    <Menu.Portal>
      <Menu.Content sideOffset={sideOffset} className={cn(content, className)} {...p} />
    </Menu.Portal>
  );
}

const item =
  'relative flex cursor-default select-none items-center gap-2 rounded-md px-2 py-1.5 text-sm outline-none ' +
  'focus:bg-cv-dark-600 hover:bg-cv-dark-600 data-[disabled]:pointer-events-none data-[disabled]:opacity-50';

export function DropdownMenuItem({ className, ...p }: ComponentProps<typeof Menu.Item>) {
  return <Menu.Item className={cn(item, className)} {...p} />;
}

export function DropdownMenuCheckboxItem({ className, children, ...p }: ComponentProps<typeof Menu.CheckboxItem>) {
  return (
    <Menu.CheckboxItem className={cn(item, 'pl-8', className)} {...p}>
      <span className="absolute left-2 flex size-3.5 items-center justify-center">
        <Menu.ItemIndicator>
          <Check className="size-4" />
        </Menu.ItemIndicator>
      </span>
      {children}
    </Menu.CheckboxItem>
  );
}

export function DropdownMenuRadioItem({ className, children, ...p }: ComponentProps<typeof Menu.RadioItem>) {
  return (
    <Menu.RadioItem className={cn(item, 'pl-8', className)} {...p}>
      <span className="absolute left-2 flex size-3.5 items-center justify-center">
        <Menu.ItemIndicator>
          <Circle className="size-2 fill-current" />
        </Menu.ItemIndicator>
      </span>
      {children}
    </Menu.RadioItem>
  );
}

export function DropdownMenuLabel({ className, ...p }: ComponentProps<typeof Menu.Label>) {
  return <Menu.Label className={cn('px-2 py-1.5 text-xs font-semibold uppercase text-muted-foreground', className)} {...p} />;
}

export function DropdownMenuSeparator({ className, ...p }: ComponentProps<typeof Menu.Separator>) {
  return <Menu.Separator className={cn('-mx-1 my-1 h-px bg-border', className)} {...p} />;
}

export function DropdownMenuSubTrigger({ className, children, ...p }: ComponentProps<typeof Menu.SubTrigger>) {
  return (
    <Menu.SubTrigger className={cn(item, className)} {...p}>
      {children}
      <ChevronRight className="ml-auto size-4" />
    </Menu.SubTrigger>
  );
}

export function DropdownMenuSubContent({ className, ...p }: ComponentProps<typeof Menu.SubContent>) {
  return (
    <Menu.Portal>
      <Menu.SubContent className={cn(content, className)} {...p} />
    </Menu.Portal>
  );
}
