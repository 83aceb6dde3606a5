import { useEffect, useState } from 'react';
import { useGameStore } from '@/stores/gameStore';
import { useProfileStore } from '@/stores/profileStore';
import { useSettingsStore } from '@/stores/settingsStore';
import { PresenceSwitch } from './presence';

/** Discord presence follows the setting and the game state for as long as the application lives. */
export function DiscordPresenceSync() {
  // The switch counts as on until the settings have been read.
  const on = useSettingsStore((s) => s.settings?.discordRichPresence ?? true);
  const running = useGameStore((s) => s.isGameRunning);
  const version = useProfileStore((s) => s.selectedProfile?.version);
  const [presence] = useState(() => new PresenceSwitch());

  useEffect(() => presence.setSwitch(on), [presence, on]);
  useEffect(() => presence.update(on, running, version), [presence, on, running, version]);
  useEffect(() => () => presence.end(), [presence]);
  return null;
}
