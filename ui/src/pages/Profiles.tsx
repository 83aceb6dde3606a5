import { useTranslation } from '@/i18n/I18nProvider';
import { PageFrame } from './PageFrame';

export default function Profiles() {
  const { t } = useTranslation();
  return <PageFrame testId="page-profiles" title={t('profiles.title')} subtitle={t('profiles.subtitle')} />;
}
