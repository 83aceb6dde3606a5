import { describe, expect, it } from 'vitest';
import { presetChips } from '@/profiles/ModPresetsTab';
import { chooseVersion, memoryMax, memoryTicks, NAME_PATTERN, newProfileForm, offeredVersions, sanitizeName, stagingId, type ProfileForm } from '@/profiles/form';

const base: ProfileForm = { ...newProfileForm(null, 0) };
const noJava = { java8: null, neoforgeJdk: null, neoforgeJdk21: null };

describe('the profile form', () => {
  it('starts a first profile on the newest supported version with Fabric and the visual preset', () => {
    expect(base).toMatchObject({ name: '26-1-2', version: '26.1.2', modLoader: 'fabric', modPreset: 'visual', memory: 3072, javaPath: 'auto', accountId: 'default' });
    expect(newProfileForm(null, 3).name).toBe('');
  });

  it.each([
    ['My Profile!!', 'MyProfile'],
    ['héllo wörld', 'hllowrld'],
    ['name...', 'name.'],
    ['a..b', 'a..b'],
    ['ok_-.9', 'ok_-.9'],
  ])('typing %j keeps %j', (typed, kept) => expect(sanitizeName(typed)).toBe(kept));

  it('writes the name pattern so that the engine compiles it, as it does, with the v flag', () => {
    // A pattern attribute P is checked as the whole value against ^(?:P)$ with the v flag.
    const pattern = new RegExp(`^(?:${NAME_PATTERN})$`, 'v');
    expect(['My-Profile-1', 'a.b_c', '1-21-4'].filter((n) => pattern.test(n))).toHaveLength(3);
    expect(['My Profile', 'ä', 'a/b', ''].some((n) => pattern.test(n))).toBe(false);
  });

  it.each<[string, Partial<ProfileForm>, string, Partial<ProfileForm>, string | null]>([
    ['an automatic name follows to Forge', { name: '1-21-4', version: '1.21.4' }, '1.8.9-forge-beta', { name: '1-8-9-forge', version: '1.8.9', modLoader: 'forge', modPreset: 'none' }, 'java8'],
    ['a name of its own stays', { name: 'Survival', version: '1.21.4' }, '1.8.9-forge-beta', { name: 'Survival', version: '1.8.9' }, 'java8'],
    ['NeoForge on 1.21.x wants the JDK 21', { name: '', version: '1.21.4' }, '1.21.1-neoforge', { name: '1-21-1-neoforge', version: '1.21.1', modLoader: 'neoforge', modPreset: 'none', javaPath: 'auto' }, 'neoforge21'],
    ['NeoForge on 26.x wants the newer JDK', { version: '1.21.4' }, '26.1.2-neoforge', { version: '26.1.2', modLoader: 'neoforge' }, 'neoforge'],
    ['leaving Forge goes back to the automatic Java', { version: '1.8.9', modLoader: 'forge', javaPath: '/j8/java', name: '1-8-9' }, '1.21.4', { version: '1.21.4', modLoader: 'fabric', modPreset: 'visual', javaPath: 'auto', name: '1-21-4' }, null],
    ['a version without the HUD is vanilla', { version: '1.21.4', javaPath: '/j/java' }, '1.20.1', { modLoader: 'vanilla', modPreset: 'none', javaPath: '/j/java' }, null],
  ])('%s', (_, from, label, want, download) => {
    const r = chooseVersion({ ...base, ...from }, label, noJava);
    expect(r.form).toMatchObject(want);
    expect(r.download).toBe(download);
  });

  it('a runtime already there is taken and not downloaded again', () => {
    const r = chooseVersion(base, '1.8.9-forge-beta', { ...noJava, java8: '/rt/java8/bin/java' });
    expect(r).toEqual({ form: expect.objectContaining({ javaPath: '/rt/java8/bin/java' }), download: null });
    expect(chooseVersion(base, '26.1.2', noJava).form).toBe(base);
  });

  it.each([
    [16384, [1, 4, 8, 12, 16], []],
    [4096, [1, 2, 3, 4], [2]],
    [2000, [1, 2], [2]],
    [5120, [1, 2, 3, 4, 5], [3]],
    [65536, [1, 16, 32, 48, 64], []],
  ])('with %d MiB the slider ends at the whole GiB and ticks at %j, marking %j as recommended', (total, ticks, recommended) => {
    const t = memoryTicks(total);
    expect(t.map((x) => x.gb)).toEqual(ticks);
    expect(t.filter((x) => x.recommended).map((x) => x.gb)).toEqual(recommended);
    expect(t[0].position).toBe(0);
    expect(t[t.length - 1].position).toBe(1);
    expect(memoryMax(total)).toBe(ticks[ticks.length - 1] * 1024);
  });

  it('offers releases from 1.6.1 on, the HUD versions first', () => {
    const v = (id: string, type = 'release') => ({ id, type, url: '', time: '', releaseTime: '' });
    const manifest = { latest: { release: '', snapshot: '' }, versions: [v('26.1.2'), v('25w14a', 'snapshot'), v('1.21.4'), v('1.20.1'), v('1.6.1'), v('1.6'), v('1.5.2'), v('rd-132211', 'old_alpha')] };
    const { recommended, others } = offeredVersions(manifest as never, false);
    expect(recommended.map((x) => x.id)).toEqual(['26.1.2', '1.21.4']);
    expect(others.map((x) => x.id)).toEqual(['1.20.1', '1.6.1']);
  });

  it('names staging folders temp-<time>-<six base-36 characters>', () => {
    expect(stagingId(1700000000000, 0.123456789)).toMatch(/^temp-1700000000000-[0-9a-z]{6}$/);
  });

  it('shows the HUD chip, three mods and the rest as a count on a HUD version with Fabric', () => {
    const six = ['A', 'B', 'C', 'D', 'E', 'F'];
    expect(presetChips(six, '1.21.1', 'fabric')).toEqual(['Corvalith HUD', 'A', 'B', 'C', '+3 more']);
    expect(presetChips(six, '1.20.1', 'fabric')).toEqual(['A', 'B', 'C', 'D', '+2 more']);
    expect(presetChips(six, '1.21.1', 'neoforge')).toEqual(['A', 'B', 'C', '+3 more']);
  });
});
