/** Discord presence follows the setting and the game state; not built yet. */
export function DiscordPresenceSync() {
  return null;
}
