// The switches of the backend's Discord presence worker.
import { invoke } from '@/bridge/bridge';

const done = () => undefined;

export const discord = {
  connect: () => invoke<null>('discord_connect').then(done),
  disconnect: () => invoke<null>('discord_disconnect').then(done),
  setPlaying: (version: string) => invoke<null>('discord_set_playing', { version }).then(done),
  setLauncher: () => invoke<null>('discord_set_launcher').then(done),
};
