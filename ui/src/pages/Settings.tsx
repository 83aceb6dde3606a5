import { useTranslation } from '@/i18n/I18nProvider';
import { PageFrame } from './PageFrame';

export default function Settings() {
  const { t } = useTranslation();
  return <PageFrame testId="page-settings" title={t('settings.title')} subtitle={t('settings.subtitle')} />;
}
