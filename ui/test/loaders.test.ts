import { describe, expect, it } from 'vitest';
import { LOADERS } from '@/lib/loaders';
import { loaderCommands } from '@/services/mods';
// The backend's command table, as the build writes it for the interface.
import commandMap from '@/bridge/commandMap.generated.ts?raw';


describe('the loader table', () => {
  it('has a row with an installer for each loader the backend installs, and commands for each such row', () => {
    const backendLoaders = [...commandMap.matchAll(/^\s*is_(\w+)_installed: { kind:/gm)].map((m) => m[1]).sort();
    const installable = Object.values(LOADERS).filter((l) => l.installer).map((l) => l.id).sort();
    expect(installable).toEqual(backendLoaders);
    expect(Object.keys(loaderCommands).sort()).toEqual(backendLoaders);
    for (const { installed, install } of Object.values(loaderCommands)) {
      expect(commandMap).toContain(`  ${installed}: {`);
      expect(commandMap).toContain(`  ${install}: {`);
    }
  });

  it('keys each row by its own id', () => {
    for (const [key, row] of Object.entries(LOADERS)) expect(row.id).toBe(key);
  });
});
