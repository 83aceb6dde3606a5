// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { isHudSupported, isJavaCompatible, isNeoforgeSupported, requiredJavaMajor, supportsFabric } from '@/lib/versions';

describe('game version helpers', () => {
  it.each([
    ['1.20.5', 21],
    ['1.20.4', 17],
    ['1.18', 17],
    ['1.17.1', 16],
    ['1.16.5', 8],
    ['1.8.9', 8],
    ['1.21.11', 21],
    ['1.21', 21],
    ['26.1.2', 25],
    ['2.0', 21],
    ['24w14a', 8],
    ['1.20.5-pre1', 21],
    ['1.20-rc1', 17],
  ])('requiredJavaMajor(%s) = %i', (v, want) => expect(requiredJavaMajor(v)).toBe(want));

  it.each([
    [17, '1.8.9', false],
    [8, '1.8.9', true],
    [17, '1.12.2', true],
    [8, '1.12.2', true],
    [16, '1.18.2', false],
    [21, '1.18.2', true],
    [21, '26.1', false],
    [25, '26.1', true],
  ])('isJavaCompatible(Java %i, %s) = %s', (major, v, want) => expect(isJavaCompatible({ majorVersion: major }, v)).toBe(want));

  it.each([
    ['1.13.2', false],
    ['1.14', true],
    ['1.21.4', true],
    ['26.1', true],
    ['24w14a', false],
    ['2.0', false],
  ])('supportsFabric(%s) = %s', (v, want) => expect(supportsFabric(v)).toBe(want));

  it('knows the HUD and NeoForge versions by exact text', () => {
    expect(['1.21.1', '1.21.4', '1.21.11', '26.1.2'].every(isHudSupported)).toBe(true);
    expect(isHudSupported('1.21.2')).toBe(false);
    expect(isHudSupported('1.21.1 ')).toBe(false);
    expect(isNeoforgeSupported('1.21.11')).toBe(true);
    expect(isNeoforgeSupported('1.20.1')).toBe(false);
  });
});
