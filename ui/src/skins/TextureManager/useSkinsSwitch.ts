import { useEffect, useState } from 'react';
import { useTranslation } from '@/i18n/I18nProvider';
import { setSkinsEnabled } from '@/services/mods';
import { getSkinsEnabled } from '@/services/settings';
import { useSettingsStore } from '@/stores/settingsStore';
import { useToast } from '@/toast/ToastProvider';

/** The switch for custom textures in every profile: read each time the dialog opens. */
export function useSkinsSwitch(isOpen: boolean) {
  const { t } = useTranslation();
  const { showToast } = useToast();
  const [skinsOn, setSkinsOn] = useState(false);
  const [toggling, setToggling] = useState(false);

  useEffect(() => {
    if (!isOpen) return;
    getSkinsEnabled().then(
      (on) => setSkinsOn(!!on),
      () => setSkinsOn(false),
    );
  }, [isOpen]);

  const toggleSkins = async () => {
    if (toggling) return;
    setToggling(true);
    const next = !skinsOn;
    try {
      await setSkinsEnabled(next);
      setSkinsOn(next);
      // The Settings page saves its whole record: it must not write the old value back.
      const held = useSettingsStore.getState().settings;
      if (held) useSettingsStore.setState({ settings: { ...held, skinsEnabled: next } });
      showToast(t(next ? 'skins.enabledAll' : 'skins.disabledAll'), 'success');
    } catch (e) {
      console.error('Failed to toggle skins enabled:', e);
      showToast(t('skins.toggleFailed'), 'error');
    } finally {
      setToggling(false);
    }
  };

  return { skinsOn, toggling, toggleSkins };
}
