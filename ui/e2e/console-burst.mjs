// A burst of game output in the console: a script given as the profile's Java writes 200,000
// lines as fast as it can to a new log in place of the last game's, then "done", and waits.
// The console shows the newest lines after a mark of the lines skipped: every line written was
// answered once and is either a row or counted in a mark, the last row is "done", and "done"
// came with the first answer asked after the game wrote it. Walked on the first road, whose
// version is installed by then.
import { chmodSync, existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { waitForFace } from './first-road.mjs';

const BURST = 200_000;
// How long the stand-in game may take to write it, on a loaded machine.
const GAME_WAIT_MS = 120_000;

/** The stand-in game: its log in its working folder, told by files in `control` when it is written and when to end. */
function burstGame(control) {
  const script = join(control, 'java');
  writeFileSync(
    script,
    `#!/usr/bin/env python3
import os, sys, time
control = ${JSON.stringify(control)}
if '-version' in sys.argv:
    print('openjdk version "21.0.2"', file=sys.stderr)
    sys.exit(0)
os.makedirs('logs', exist_ok=True)
# A new log in place of the last game's, as the game's own logging rolls it over.
with open('logs/latest.log.new', 'w') as log:
    os.replace('logs/latest.log.new', 'logs/latest.log')
    for i in range(${BURST}):
        log.write(f'[12:00:00] [Render thread/INFO]: burst line {i}\\n')
    log.write('[12:00:01] [Render thread/INFO]: done\\n')
open(os.path.join(control, 'written'), 'w').close()
while not os.path.exists(os.path.join(control, 'stop')):
    time.sleep(0.05)
`,
  );
  chmodSync(script, 0o755);
  return script;
}

/** Every row of the log area, scrolled through from its top: its text, in order. */
function allRows(page) {
  return page.evaluate(async () => {
    const area = document.querySelector('[data-testid=log-area]');
    const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const rows = new Map();
    for (let y = 0; ; y += Math.max(1, area.clientHeight - 20)) {
      area.scrollTop = y;
      await frame();
      for (const r of area.querySelectorAll('[data-row-key]')) rows.set(r.getAttribute('data-row-key'), { top: parseFloat(r.style.top), text: r.textContent, gap: r.dataset.testid === 'log-gap' });
      if (area.scrollTop + area.clientHeight >= area.scrollHeight - 1) break;
    }
    return [...rows.values()].sort((a, b) => a.top - b.top);
  });
}

export async function consoleBurst(road, check) {
  const { page } = road;
  const control = mkdtempSync(join(tmpdir(), 'corvalith-burst-'));
  try {
    const profile = (await road.invoke('get_selected_profile')).id;
    await road.invoke('update_profile', { id: profile, javaPath: burstGame(control) });
    // Every answer of the console's polls, with when it was asked.
    const answers = [];
    const onRequest = (req) => {
      if (!req.url().endsWith('/__ipc/get_game_log')) return;
      const seen = { at: Date.now(), value: req.response().then(async (res) => (await res.json()).value) };
      answers.push(seen);
    };
    page.on('request', onRequest);
    await page.reload();
    await page.waitForSelector('[data-testid=page-home]');
    await waitForFace(page, 'play');
    await page.getByTestId('play-button').click();
    await waitForFace(page, 'running');
    await page.getByRole('button', { name: 'Console', exact: true }).click();
    for (const began = Date.now(); !existsSync(join(control, 'written')); await new Promise((r) => setTimeout(r, 50)))
      if (Date.now() - began > GAME_WAIT_MS) throw new Error(`the stand-in game wrote no burst within ${GAME_WAIT_MS} ms`);
    const written = Date.now();
    const area = page.getByTestId('log-area');
    await area.getByText('[12:00:01] [Render thread/INFO]: done', { exact: true }).waitFor();
    await road.shoot('10-console-burst-end');
    page.off('request', onRequest);
    const got = await Promise.all(answers.map((a) => a.value.catch(() => null)));
    // The answer that brought the last line was asked no later than the first one asked after it was written.
    const brought = got.findIndex((a) => a?.lines.includes('[12:00:01] [Render thread/INFO]: done'));
    const firstAfter = answers.findIndex((a) => a.at > written);
    check(brought >= 0 && (firstAfter < 0 || brought <= firstAfter), `the burst's last line came with the first answer asked after it was written (answer ${brought}, first asked after ${firstAfter})`);

    const answered = got.filter(Boolean).reduce((n, a) => n + a.lines.length + (a.skipped ?? 0), 0);
    // The player stops following the log first, as a wheel turned up does: while it follows, a
    // row measured late (the shots above changed the view's size) takes the view back to the end.
    await area.hover();
    await page.mouse.wheel(0, -200);
    await page.getByRole('button', { name: 'Scroll to bottom' }).waitFor();
    const rows = await allRows(page);
    const marks = rows.filter((r) => r.gap);
    check(marks.length > 0 && marks.every((m) => /^[\d,]+ lines skipped — the whole log is in the game's logs folder$/.test(m.text)), `a mark says how many lines were skipped (${marks.map((m) => m.text).join(' | ')})`);
    const skipped = marks.reduce((n, r) => n + Number(/^([\d,]+) lines/.exec(r.text)?.[1].replaceAll(',', '') ?? 0), 0);
    const lines = rows.filter((r) => !r.gap);
    check(
      answered === BURST + 1 && lines.length + skipped === answered && lines.at(-1)?.text.endsWith(': done'),
      `every line written was answered once (${answered} of ${BURST + 1}) and is a row or counted in a mark (${lines.length} rows + ${skipped} skipped), and the last row is the game's last line`,
    );
    // The first mark in view, a few lines below the area's top.
    await page.evaluate((top) => (document.querySelector('[data-testid=log-area]').scrollTop = Math.max(0, top - 48)), marks[0]?.top ?? 0);
    await area.getByTestId('log-gap').first().waitFor();
    await road.shoot('10-console-burst-mark');
  } finally {
    writeFileSync(join(control, 'stop'), '');
    await waitForFace(page, 'play').catch(() => {});
    rmSync(control, { recursive: true, force: true });
  }
  // The road goes on with the stand-in game and the console closed.
  await road.invoke('update_profile', { id: (await road.invoke('get_selected_profile')).id, javaPath: 'auto' });
  await page.reload();
  await page.waitForSelector('[data-testid=page-home]');
}
