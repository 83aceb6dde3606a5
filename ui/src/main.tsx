import { createRoot } from 'react-dom/client';
import { Analytics, AnalyticsTracker, installTracker } from '@/analytics/Analytics';
import { startSessionTracking, stopSessionTracking } from '@/analytics/session';
import { App } from '@/app/App';
import { I18nProvider } from '@/i18n/I18nProvider';
import { LANGUAGE_KEY } from '@/i18n/languages';
import { logger } from '@/lib/logger';
import { attachLogMirror } from '@/lib/logMirror';
import { shareStyleNonce } from '@/lib/nonce';
import { ToastProvider } from '@/toast/ToastProvider';
import './styles/index.css';

const LAUNCHED_KEY = 'corvalith-launched';
const SPLASH_REMOVE_MS = 200;

shareStyleNonce();

// A refusal by the page's policy is a fault of ours; it goes to the launcher's log so that it is seen.
document.addEventListener('securitypolicyviolation', (e) =>
  logger.error(`[CSP] Refused by ${e.violatedDirective}: ${e.blockedURI || 'inline'} (${e.sourceFile || 'page'}:${e.lineNumber})`),
);

attachLogMirror();
logger.info('Corvalith frontend starting...');

installTracker(new AnalyticsTracker());

void Analytics.init().then(() => {
  if (!localStorage.getItem(LAUNCHED_KEY)) {
    localStorage.setItem(LAUNCHED_KEY, '1');
    Analytics.track('first_launch', document.referrer ? { referrer: document.referrer } : {});
  }
  Analytics.track('app_launch', { language: localStorage.getItem(LANGUAGE_KEY) ?? 'en' });
});

startSessionTracking();

window.addEventListener('unload', () => {
  Analytics.track('app_close');
  Analytics.destroy();
  stopSessionTracking();
});

document.addEventListener('contextmenu', (e) => e.preventDefault());

const root = document.getElementById('root')!;
createRoot(root).render(
  <I18nProvider>
    <ToastProvider>
      <App />
    </ToastProvider>
  </I18nProvider>,
);

// The splash goes at the first frame in which the root has drawn something.
const watchSplash = () => {
  if (!root.firstElementChild) {
    requestAnimationFrame(watchSplash);
    return;
  }
  const splash = document.getElementById('splash');
  splash?.classList.add('hidden');
  setTimeout(() => splash?.remove(), SPLASH_REMOVE_MS);
  logger.info('Corvalith frontend initialized');
};
requestAnimationFrame(watchSplash);
