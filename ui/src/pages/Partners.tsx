import { useTranslation } from '@/i18n/I18nProvider';
import { PageFrame } from './PageFrame';

export default function Partners() {
  const { t } = useTranslation();
  return <PageFrame testId="page-partners" title={t('partners.title')} subtitle={t('partners.subtitle')} />;
}
