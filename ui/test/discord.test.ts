import { beforeEach, describe, expect, it } from 'vitest';
import { PresenceSwitch } from '@/discord/presence';
import { flush, installFake, type FakeBridge } from './fakeBridge';

function deferred() {
  let resolve!: () => void;
  const promise = new Promise<null>((r) => (resolve = () => r(null)));
  return { promise, resolve };
}

const discordCalls = (fake: FakeBridge) => fake.calls.filter((c) => c.cmd.startsWith('discord_')).map((c) => c.cmd);

describe('Discord presence', () => {
  let fake: FakeBridge;
  beforeEach(() => {
    fake = installFake();
    for (const c of ['discord_connect', 'discord_disconnect', 'discord_set_playing', 'discord_set_launcher'] as const) fake.on(c, null);
  });

  it('shows playing once when a game starts and the launcher once when it stops', async () => {
    const p = new PresenceSwitch();
    p.setSwitch(true);
    await flush(20);
    p.update(true, false, '1.21.4');
    p.update(true, true, '1.21.4');
    p.update(true, true, '1.21.5');
    p.update(true, false, '1.21.5');
    p.update(true, false, undefined);
    p.update(true, true, undefined);
    expect(discordCalls(fake)).toEqual(['discord_connect', 'discord_set_playing', 'discord_set_launcher', 'discord_set_playing']);
    expect(fake.callsOf('discord_set_playing')).toEqual([{ version: '1.21.4' }, { version: 'Unknown' }]);
  });

  it('follows the switch off and on, and connects then disconnects when the setting arrives off', async () => {
    const p = new PresenceSwitch();
    const connect = deferred();
    fake.on('discord_connect', () => connect.promise);
    p.setSwitch(true);
    p.setSwitch(false);
    expect(discordCalls(fake)).toEqual(['discord_connect']);
    connect.resolve();
    await flush(20);
    expect(discordCalls(fake)).toEqual(['discord_connect', 'discord_disconnect']);
    expect(p.connected).toBe(false);
    fake.on('discord_connect', null);
    p.setSwitch(true);
    await flush(20);
    expect(p.connected).toBe(true);
    p.end();
    await flush(20);
    expect(discordCalls(fake)).toEqual(['discord_connect', 'discord_disconnect', 'discord_connect', 'discord_disconnect']);
  });

  it('stays quiet while the worker is not built: one connect, no game messages, warnings only', async () => {
    const quiet = installFake();
    const p = new PresenceSwitch();
    p.setSwitch(true);
    await flush(20);
    p.update(true, true, '1.21.4');
    p.update(true, false, '1.21.4');
    p.end();
    await flush(20);
    expect(discordCalls(quiet)).toEqual(['discord_connect']);
    expect(quiet.logLines()).toContain('[Discord RPC] Failed to connect: Command discord_connect is not built yet');
  });
});
