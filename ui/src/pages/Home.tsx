import { useTranslation } from '@/i18n/I18nProvider';
import { useProfileStore } from '@/stores/profileStore';

export default function Home() {
  const { t } = useTranslation();
  const selected = useProfileStore((s) => s.selectedProfile);
  return (
    <div data-testid="page-home" className="mx-auto flex h-full w-full max-w-7xl flex-col justify-end px-6 py-8 animate-fadeIn">
      <div className="max-w-md rounded-2xl border bg-cv-dark-800/80 p-6 backdrop-blur">
        <h1 className="text-2xl font-bold">{selected ? selected.name : t('home.noProfileSelected')}</h1>
        <p className="mt-1 text-sm text-muted-foreground">{selected ? selected.version : t('home.selectProfileToPlay')}</p>
      </div>
    </div>
  );
}
