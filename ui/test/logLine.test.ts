// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { detectLogLevel, logRows, MAX_SHOWN, parseLogLine, rowLooks, shownLines, type LogEntry, type LogGap } from '@/console/logLine';

const lines = (raws: string[]): LogEntry[] => raws.map((r, i) => parseLogLine(r, i));

describe('console line parsing', () => {
  it('splits a line in the game format', () => {
    expect(parseLogLine('[12:34:56] [Render thread/warn] [minecraft/Foo]: Something odd', 3)).toEqual({
      index: 3,
      raw: '[12:34:56] [Render thread/warn] [minecraft/Foo]: Something odd',
      timestamp: '12:34:56',
      thread: 'Render thread',
      level: 'WARN',
      source: 'minecraft/Foo',
      message: 'Something odd',
    });
    expect(parseLogLine('[00:00:01] [main/INFO]: Loading', 0)).toMatchObject({ level: 'INFO', source: '', message: 'Loading' });
  });

  it.each([
    ['\tat net.minecraft.Main.main(Main.java:12)', 'INFO'],
    ['Exception: ERROR while loading', 'ERROR'],
    ['WARNING: deprecated', 'WARN'],
    ['fatal error and a warn', 'FATAL'],
    ['debug: a trace of things', 'DEBUG'],
    ['INFORMATION', 'INFO'],
  ])('detects the level of %s as %s', (raw, level) => {
    expect(detectLogLevel(raw)).toBe(level);
    expect(parseLogLine(raw, 0)).toMatchObject({ level, message: raw, timestamp: '', thread: '', source: '' });
  });

  it('colours continuation lines by the line above, starting from INFO', () => {
    const e = lines(['  orphan', '[00:00:01] [main/ERROR]: boom', '\tat a.b(C.java:1)', '[00:00:02] [main/INFO]: ok']);
    expect(rowLooks(e)).toEqual([
      { level: 'INFO', continuation: true },
      { level: 'ERROR', continuation: false },
      { level: 'ERROR', continuation: true },
      { level: 'INFO', continuation: false },
    ]);
  });

  it('filters by each line’s own level and counts matches whatever the level', () => {
    const e = lines(['[00:00:01] [main/ERROR]: disk boom', '\tat disk.Io(Io.java:1)', '[00:00:02] [main/INFO]: disk ok', '[00:00:03] [main/INFO]: other']);
    const errorsHidden = shownLines(e, new Set(['ERROR']), ' DISK ');
    expect(errorsHidden.lines.map((l) => l.index)).toEqual([1, 2]);
    expect(errorsHidden.matchCount).toBe(3);
    // The stack-trace line names no level, so hiding INFO hides it too.
    expect(shownLines(e, new Set(['INFO']), '').lines.map((l) => l.index)).toEqual([0]);
  });

  it('considers only the most recent entries', () => {
    const e = lines(Array.from({ length: MAX_SHOWN + 10 }, (_, i) => `line ${i}`));
    const shown = shownLines(e, new Set(), '');
    expect(shown.lines).toHaveLength(MAX_SHOWN);
    expect(shown.lines[0].index).toBe(10);
  });

  it.each<[string, number[], LogGap[], number, string[]]>([
    ['a gap before its first line', [0, 1, 2, 3], [{ before: 2, skipped: 700 }], 0, ['0', '1', 'gap 700', '2', '3']],
    ['a gap under a filter goes before the next shown line, and meeting gaps add up', [0, 3], [{ before: 1, skipped: 600 }, { before: 2, skipped: 501 }], 0, ['0', 'gap 1101', '3']],
    ['an unknown count makes the sum unknown', [0, 3], [{ before: 1, skipped: 600 }, { before: 3, skipped: null }], 0, ['0', 'gap ?', '3']],
    ['a gap after every shown line ends the area', [0, 1], [{ before: 2, skipped: 900 }], 0, ['0', '1', 'gap 900']],
    ['a gap older than the lines considered is not shown', [5, 6], [{ before: 2, skipped: 900 }, { before: 6, skipped: 800 }], 5, ['5', 'gap 800', '6']],
  ])('marks skipped lines: %s', (_, shown, gaps, from, want) => {
    const all = lines(Array.from({ length: 8 }, (_, i) => `${i}`));
    const picked = shown.map((i) => all[i]);
    const rows = logRows(picked, rowLooks(picked), gaps, from);
    expect(rows.map((r) => (r.kind === 'gap' ? `gap ${r.skipped ?? '?'}` : r.entry.raw))).toEqual(want);
    expect(new Set(rows.map((r) => r.key)).size).toBe(rows.length);
  });
});
