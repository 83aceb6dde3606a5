import { describe, expect, it, vi } from 'vitest';
import { formatLogArgs, logger } from '@/lib/logger';
import { mirrorRecord } from '@/lib/logMirror';
import { failureText } from '@/lib/failure';
import { flush, installFake } from './fakeBridge';

describe('interface logger', () => {
  const cyclic: Record<string, unknown> = {};
  cyclic.self = cyclic;
  it.each([
    [[], 'msg'],
    [[null, undefined], 'msg null undefined'],
    [[{ a: 1, b: [2, 3] }], 'msg {"a":1,"b":[2,3]}'],
    [['text', 42, true], 'msg text 42 true'],
    [[cyclic], 'msg [object Object]'],
  ])('formats %j', (values, want) => expect(formatLogArgs('msg', values)).toBe(want));

  it('sends the line with its level and does not wait or fail', async () => {
    const fake = installFake();
    fake.on('plugin:log|log', () => {
      throw 'log plugin down';
    });
    logger.warn('careful', { n: 1 });
    await flush();
    expect(fake.callsOf('plugin:log|log')[0]).toMatchObject({ level: 4, message: 'careful {"n":1}' });
  });
});

describe('log mirror', () => {
  it('writes each level to its console function without colour codes', () => {
    const out = { log: vi.fn(), debug: vi.fn(), info: vi.fn(), warn: vi.fn(), error: vi.fn() };
    mirrorRecord({ level: 1, message: 't' }, out);
    mirrorRecord({ level: 3, message: '\u001b[32mgreen\u001b[0m line' }, out);
    mirrorRecord({ level: 5, message: 'e' }, out);
    expect(out.log).toHaveBeenCalledWith('t');
    expect(out.info).toHaveBeenCalledWith('green line');
    expect(out.error).toHaveBeenCalledWith('e');
    expect(() => mirrorRecord({ level: 9, message: 'x' }, out)).toThrow('unknown log level 9');
  });
});

describe('failure text', () => {
  it.each([
    ['plain', 'plain'],
    [new Error('boom'), 'boom'],
    [{ message: 'obj' }, 'obj'],
    [42, '42'],
    [null, 'null'],
  ])('%j → %s', (f, want) => expect(failureText(f)).toBe(want));
});
