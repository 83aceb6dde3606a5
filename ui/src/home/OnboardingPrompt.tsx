import { FolderPlus, UserPlus } from 'lucide-react';
import { Button } from '@/components/ui/button';
import { useTranslation } from '@/i18n/I18nProvider';

export type OnboardingKind = 'account' | 'profile';

export function OnboardingPrompt({ kind, onGo }: { kind: OnboardingKind; onGo(): void }) {
  const { t } = useTranslation();
  return (
    <div data-testid={`onboarding-${kind}`} className="fixed inset-0 z-[120] flex items-center justify-center bg-black/80 px-6 backdrop-blur-sm">
      <div role="dialog" aria-modal="true" className="w-full max-w-md rounded-2xl border bg-cv-dark-800 p-8 text-center shadow-2xl animate-slideUp">
        {kind === 'account' ? (
          <>
            <UserPlus className="mx-auto size-10 text-cv-orange" />
            <h2 className="mt-4 text-xl font-bold">{t('home.onboarding.welcomeTitle')}</h2>
            <p className="mt-2 text-sm text-muted-foreground">
              {t('home.onboarding.addAccountText')} <span className="font-semibold text-cv-orange">{t('home.onboarding.offline')}</span>{' '}
              {t('home.onboarding.orSignInWith')} <span className="font-semibold text-cv-orange">{t('home.onboarding.microsoft')}</span>.
            </p>
            <Button className="btn-primary-action mt-6 w-full" onClick={onGo}>
              {t('home.onboarding.addAccount')}
            </Button>
          </>
        ) : (
          <>
            <FolderPlus className="mx-auto size-10 text-cv-orange" />
            <h2 className="mt-4 text-xl font-bold">{t('home.onboarding.profileTitle')}</h2>
            <p className="mt-2 text-sm text-muted-foreground">{t('home.onboarding.profileText')}</p>
            <Button className="btn-primary-action mt-6 w-full" onClick={onGo}>
              {t('home.createProfile')}
            </Button>
          </>
        )}
      </div>
    </div>
  );
}
