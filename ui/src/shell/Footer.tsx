import { FileText } from 'lucide-react';
import { useEffect, useState } from 'react';
import { PulseDot } from '@/components/ui/pulse';
import { useLogStore } from '@/console/logStore';
import { useTranslation } from '@/i18n/I18nProvider';
import { getAppVersion } from '@/services/app';

export function Footer() {
  const { t } = useTranslation();
  const toggle = useLogStore((s) => s.toggleVisibility);
  const [version, setVersion] = useState('...');

  useEffect(() => {
    let live = true;
    getAppVersion()
      .then((v) => live && setVersion(v))
      .catch(() => live && setVersion('unknown'));
    return () => {
      live = false;
    };
  }, []);

  return (
    <footer className="relative z-10 h-12 shrink-0 border-t bg-cv-dark-900/50 backdrop-blur">
      <div className="mx-auto flex h-full max-w-7xl items-center justify-between px-6 text-xs text-muted-foreground">
        <div className="flex items-center gap-3">
          <PulseDot className="size-2 bg-success" />
          <span>{t('footer.allSystemsOperational')}</span>
          <button
            type="button"
            title="Toggle log viewer (Ctrl+L)"
            onClick={toggle}
            className="flex items-center gap-1 rounded-md px-2 py-1 hover:bg-cv-dark-600 hover:text-white"
          >
            <FileText className="size-3.5" />
            Logs
          </button>
        </div>
        <div className="flex items-center gap-1.5">
          <span>{t('footer.version')}</span>
          <span className="text-cv-orange" data-testid="app-version">
            {version}
          </span>
        </div>
      </div>
    </footer>
  );
}
