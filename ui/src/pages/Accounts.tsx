import { useTranslation } from '@/i18n/I18nProvider';
import { PageFrame } from './PageFrame';

export default function Accounts() {
  const { t } = useTranslation();
  return <PageFrame testId="page-accounts" title={t('accounts.title')} subtitle={t('accounts.subtitle')} />;
}
