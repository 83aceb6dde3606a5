import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { hatIsLayer, isTextureServerUrl, loadSkinImage, makeOpaque } from '@/skins/skinImage';
import { textureBase, textureImageUrl } from '@/skins/textures';
import { installFake, type FakeBridge } from './fakeBridge';

describe('texture server addresses', () => {
  it.each([
    ['http://textures.minecraft.net/texture/abc', true],
    ['https://textures.minecraft.net/texture/abc', true],
    ['http://TEXTURES.minecraft.net/texture/abc', true],
    ['https://evil.example/skin.png?from=textures.minecraft.net', false],
    ['https://evil.example/textures.minecraft.net/skin.png', false],
    ['https://textures.minecraft.net.evil.example/skin.png', false],
    ['https://textures.minecraft.net@evil.example/skin.png', false],
    ['ftp://textures.minecraft.net/skin.png', false],
    ['textures.minecraft.net/skin.png', false],
    ['', false],
  ])('%s is on the texture server: %s', (address, want) => {
    expect(isTextureServerUrl(address, 'http://textures.minecraft.net')).toBe(want);
  });
});

describe('loading a skin picture', () => {
  let fake: FakeBridge;
  const released: string[] = [];
  beforeEach(() => {
    fake = installFake();
    released.length = 0;
    URL.createObjectURL = vi.fn(() => 'blob:skin');
    URL.revokeObjectURL = vi.fn((u: string) => void released.push(u));
  });
  afterEach(() => vi.unstubAllGlobals());

  it('fetches texture server pictures through the backend and others in the web view', async () => {
    fake.on('fetch_remote_bytes', [137, 80, 78, 71]);
    const web = vi.fn(async () => new Response(new Uint8Array([1, 2, 3]), { status: 200 }));
    vi.stubGlobal('fetch', web);
    // jsdom decodes no pictures: each load ends in the decoding failure, after its fetch.
    await expect(loadSkinImage('http://textures.minecraft.net/texture/abc')).rejects.toThrow(/^Failed to decode image: http:\/\/textures\.minecraft\.net\/texture\/abc - /);
    expect(fake.callsOf('fetch_remote_bytes')).toEqual([{ url: 'http://textures.minecraft.net/texture/abc' }]);
    expect(web).not.toHaveBeenCalled();
    await expect(loadSkinImage('https://evil.example/x.png?textures.minecraft.net')).rejects.toThrow(/^Failed to decode image/);
    expect(web).toHaveBeenCalledWith('https://evil.example/x.png?textures.minecraft.net');
    expect(fake.callsOf('fetch_remote_bytes')).toHaveLength(1);
    expect(released).toEqual(['blob:skin', 'blob:skin']);
  });

  it('names the status of a picture the web view could not fetch', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => new Response('', { status: 404 })));
    await expect(loadSkinImage('https://files.example/a.png')).rejects.toThrow('HTTP 404 loading https://files.example/a.png');
  });
});

describe('texture slots', () => {
  it('address a slot by the service\'s account folder, else by the name', () => {
    const base = textureBase();
    expect(textureImageUrl({ accountId: 'A' }, 'Steve', 'skin', 2, 99)).toBe(`${base}/textures/storage/A/A_skin_2.png?t=99`);
    expect(textureImageUrl(null, 'Steve', 'cape', 1)).toBe(`${base}/textures/storage/Steve_cape_1.png`);
  });

  it('take the pictures from the API itself when it runs on the local host', () => {
    expect(textureBase('http://localhost:3001', 'https://files.example')).toBe('http://localhost:3001');
    expect(textureBase('https://api.example', 'https://files.example')).toBe('https://files.example');
  });
});

describe('player heads', () => {
  const pixels = (alphas: number[]) => alphas.flatMap((a) => [10, 20, 30, a]);

  it('draw the hat layer only when it has a pixel that is not fully opaque', () => {
    expect(hatIsLayer(pixels(Array(64).fill(255)))).toBe(false);
    expect(hatIsLayer(pixels([...Array(63).fill(255), 254]))).toBe(true);
    expect(hatIsLayer(pixels(Array(64).fill(0)))).toBe(true);
  });

  it('make the face fully opaque', () => {
    const face = pixels([0, 12, 255]);
    makeOpaque(face);
    expect(face).toEqual(pixels([255, 255, 255]));
  });
});
