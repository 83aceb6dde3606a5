// The window bench's anchor page, for bench/bare_window: 1.1 MB like the interface's start (a
// script of 0.9 MB whose data it turns into its document, a banner and a card picture), drawn
// by a bare WebKitGTK window from memory. It sets its title to "drawn" once its document is
// built, its pictures decoded and the frame after has begun.
import { copyFileSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const WORDS = 'stone block craft world server profile version launcher memory java loader mod pack shader texture sound player account skin cape'.split(' ');

export function writeBarePage(dir, pictures) {
  mkdirSync(dir, { recursive: true });
  copyFileSync(join(pictures, 'Banner1-1440.png'), join(dir, 'banner.png'));
  copyFileSync(join(pictures, '3dbackground.png'), join(dir, 'card.png'));
  // The same data every run: a small linear congruential sequence picks the words.
  let seed = 7;
  const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648);
  const sentence = (n) => Array.from({ length: n }, () => WORDS[next() % WORDS.length]).join(' ');
  const rows = Array.from({ length: 5200 }, (_, i) => ({ id: i, name: `Entry ${i}`, text: sentence(14), tags: [sentence(1), sentence(1)], score: next() % 1000 }));
  const script = `const DATA = ${JSON.stringify(rows)};
const el = (tag, style, text) => { const e = document.createElement(tag); if (style) e.style.cssText = style; if (text) e.textContent = text; return e; };
const root = document.getElementById('root');
const banner = el('img', 'position:fixed;top:0;left:0;width:100%;opacity:0.3');
banner.src = 'banner.png';
root.append(banner);
const bar = el('header', 'position:relative;display:flex;gap:24px;margin:16px 24px;padding:16px 24px;border:1px solid #333;border-radius:16px;background:#111');
for (const name of ['Home', 'Profiles', 'Accounts', 'Partners', 'Settings']) bar.append(el('button', 'background:none;border:0;color:#ddd;font-size:14px', name));
root.append(bar);
const main = el('main', 'position:relative;display:grid;grid-template-columns:2fr 1fr;gap:24px;margin:48px 24px');
const card = el('section', 'height:480px;border-radius:16px;background:#181818 url(card.png) center/cover;padding:32px;color:#fff');
card.append(el('h1', 'font-size:32px;margin:0', 'Main'), el('p', 'color:#aaa', DATA[0].text), el('button', 'margin-top:260px;padding:16px 64px;border-radius:12px;border:0;background:#f97316;font-size:20px;font-weight:bold', 'PLAY'));
const side = el('aside', 'display:flex;flex-direction:column;gap:8px');
for (const r of [...DATA].sort((a, b) => b.score - a.score).slice(0, 12)) {
  const row = el('div', 'padding:10px 14px;border-radius:12px;background:#141414;color:#ccc;font-size:13px');
  row.append(el('strong', 'display:block;color:#fff', r.name), el('span', '', r.text.slice(0, 60) + ' · ' + r.tags.join(', ')));
  side.append(row);
}
main.append(card, side);
root.append(main);
const picture = new Image();
picture.src = 'card.png';
Promise.all([banner.decode(), picture.decode()]).catch(() => {}).then(() =>
  requestAnimationFrame(() => requestAnimationFrame(() => { document.title = 'drawn'; })));
`;
  writeFileSync(join(dir, 'app.js'), script);
  writeFileSync(
    join(dir, 'index.html'),
    '<!doctype html><html><head><meta charset="utf-8"><title>Bare</title><style>html,body{margin:0;background:#000;font-family:sans-serif}</style></head><body><div id="root"></div><script src="app.js"></script></body></html>',
  );
}
