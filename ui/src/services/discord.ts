// The switches of the backend's Discord presence worker.
import { invoke } from '@/bridge/bridge';

const done = () => undefined;

export const discord = {
  connect: () => invoke('discord_connect').then(done),
  disconnect: () => invoke('discord_disconnect').then(done),
  setPlaying: (version: string) => invoke('discord_set_playing', { version }).then(done),
  setLauncher: () => invoke('discord_set_launcher').then(done),
};
