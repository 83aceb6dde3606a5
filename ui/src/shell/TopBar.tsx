import { Link } from 'react-router';
import { PulseDot } from '@/components/ui/pulse';
import { useTranslation } from '@/i18n/I18nProvider';
import { config, isDevApi } from '@/lib/config';
import { openBrowserUrl } from '@/services/accounts';
import { AccountMenu } from './AccountMenu';
import { CommunityIcon } from './CommunityIcon';
import { LanguageMenu } from './LanguageMenu';
import { NavBar } from './NavBar';

export function TopBar() {
  const { t } = useTranslation();
  return (
    <header className="sticky top-0 z-50 mx-6 mt-4">
      <div className="relative mx-auto flex h-16 max-w-7xl items-center justify-between rounded-xl border bg-cv-dark-800/95 px-4 shadow-lg">
        <div className="flex items-center gap-3">
          <Link to="/" aria-label="Corvalith">
            {/* Shown 40 px high, 177 px wide: the small rendition covers up to 2.5 device pixels per CSS pixel. */}
            <img src="/Corvalith Logo.png" srcSet="/logo-442.png 442w, /Corvalith%20Logo.png 2212w" sizes="177px" alt="Corvalith" className="h-10 w-auto" />
          </Link>
          {isDevApi() && (
            <span className="flex items-center gap-1.5 rounded-md border border-cv-orange/30 bg-cv-orange/10 px-2 py-0.5 text-xs font-medium text-cv-orange">
              <PulseDot className="size-1.5 bg-cv-orange" />
              Dev
            </span>
          )}
        </div>
        <NavBar />
        <div className="flex items-center gap-1">
          <button
            type="button"
            title={t('topbar.joinDiscord')}
            aria-label={t('topbar.joinDiscord')}
            onClick={() => openBrowserUrl(config.communityInvite).catch(() => {})}
            className="flex size-9 items-center justify-center rounded-lg text-muted-foreground transition-colors hover:bg-[#5865F2]/10 hover:text-[#5865F2]"
          >
            <CommunityIcon className="size-5" />
          </button>
          <LanguageMenu />
          <AccountMenu />
        </div>
      </div>
    </header>
  );
}
