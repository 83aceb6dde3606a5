import { AlertTriangle, HardDrive, MemoryStick } from 'lucide-react';
import { useState } from 'react';
import {
  AlertDialog,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from '@/components/ui/alert-dialog';
import { Button } from '@/components/ui/button';
import { useTranslation } from '@/i18n/I18nProvider';

export interface LowResourcesDialogProps {
  open: boolean;
  lowMemory: boolean;
  lowDisk: boolean;
  onCancel(): void;
  /** "Launch anyway", with the "Don't show this again" box. */
  onLaunch(dontShowAgain: boolean): void;
}

export function LowResourcesDialog({ open, lowMemory, lowDisk, onCancel, onLaunch }: LowResourcesDialogProps) {
  const { t } = useTranslation();
  const [dontShow, setDontShow] = useState(false);
  return (
    <AlertDialog open={open} onOpenChange={(o) => !o && onCancel()}>
      <AlertDialogContent data-testid="low-resources-dialog" className="z-[150]">
        <AlertDialogHeader>
          <AlertDialogTitle className="flex items-center gap-2">
            <AlertTriangle className="size-5 text-amber-400" />
            {t('home.lowResources.title')}
          </AlertDialogTitle>
          <AlertDialogDescription asChild>
            <div className="space-y-3">
              {lowMemory && (
                <div className="rounded-lg border border-amber-500/30 bg-amber-500/10 p-3 text-amber-200">
                  <div className="flex items-center gap-2 font-medium">
                    <MemoryStick className="size-4" />
                    {t('home.lowResources.ramTitle')}
                  </div>
                  <p className="mt-1 text-xs">{t('home.lowResources.ramText')}</p>
                </div>
              )}
              {lowDisk && (
                <div className="rounded-lg border border-red-500/30 bg-red-500/10 p-3 text-red-300">
                  <div className="flex items-center gap-2 font-medium">
                    <HardDrive className="size-4" />
                    {t('home.lowResources.diskTitle')}
                  </div>
                  <p className="mt-1 text-xs">{t('home.lowResources.diskText')}</p>
                </div>
              )}
              <p>{t('home.lowResources.note')}</p>
            </div>
          </AlertDialogDescription>
        </AlertDialogHeader>
        <label className="flex items-center gap-2 text-sm">
          <input type="checkbox" checked={dontShow} onChange={(e) => setDontShow(e.target.checked)} className="size-4 accent-cv-orange" />
          {t('home.lowResources.dontShowAgain')}
        </label>
        <AlertDialogFooter>
          <AlertDialogCancel>{t('common.cancel')}</AlertDialogCancel>
          <Button className="btn-primary-action" onClick={() => onLaunch(dontShow)}>
            {t('home.lowResources.launchAnyway')}
          </Button>
        </AlertDialogFooter>
      </AlertDialogContent>
    </AlertDialog>
  );
}
