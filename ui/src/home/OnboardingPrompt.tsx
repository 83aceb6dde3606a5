import { FolderPlus, UserPlus } from 'lucide-react';
import { Button } from '@/components/ui/button';
import { Modal } from '@/components/ui/modal';
import { useTranslation } from '@/i18n/I18nProvider';

export type OnboardingKind = 'account' | 'profile';

export function OnboardingPrompt({ kind, onGo }: { kind: OnboardingKind; onGo(): void }) {
  const { t } = useTranslation();
  return (
    // No way around it but its button: no close, and Escape leaves it open.
    <Modal
      open
      title={kind === 'account' ? t('home.onboarding.welcomeTitle') : t('home.onboarding.profileTitle')}
      testId={`onboarding-${kind}`}
      veilClassName="bg-black/80 px-6"
      className="max-w-md rounded-2xl border bg-cv-dark-800 p-8 text-center shadow-2xl"
    >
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
    </Modal>
  );
}
