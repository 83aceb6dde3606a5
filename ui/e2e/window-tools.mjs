// Two things the window test does to the window from outside, as a player's desktop would.
import { execFileSync } from 'node:child_process';

const FRAME = 'const frame = () => new Promise((r) => requestAnimationFrame(() => r()));';

/** The window manager's close button: WM_DELETE_WINDOW sent to the window (there is no window manager here). */
export function closeByWindowManager(id, env) {
  const script = `
import ctypes, sys
x = ctypes.CDLL('libX11.so.6')
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
class Message(ctypes.Structure):
    _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong), ('send_event', ctypes.c_int), ('display', ctypes.c_void_p),
                ('window', ctypes.c_ulong), ('message_type', ctypes.c_ulong), ('format', ctypes.c_int), ('l', ctypes.c_long * 5)]
class Event(ctypes.Union):
    _fields_ = [('xclient', Message), ('pad', ctypes.c_long * 24)]
d = x.XOpenDisplay(None)
if not d: sys.exit('cannot open the display')
e = Event()
e.xclient.type = 33  # ClientMessage
e.xclient.window = int(sys.argv[1], 16)
e.xclient.message_type = x.XInternAtom(d, b'WM_PROTOCOLS', 0)
e.xclient.format = 32
e.xclient.l[0] = x.XInternAtom(d, b'WM_DELETE_WINDOW', 0)
x.XSendEvent(d, e.xclient.window, 0, 0, ctypes.byref(e))
x.XFlush(d)
x.XCloseDisplay(d)
`;
  execFileSync('python3', ['-c', script, id], { env, stdio: ['ignore', 'ignore', 'inherit'] });
}

/**
 * Scrolls the page area down by the wheel and answers how often the page drew a moved frame
 * while it moved (frames a second) and how long the first wheel step took to move it (ms); null
 * for a page too short to scroll. `xdotool` runs the tool on the window's display.
 */
export async function scrollRate(program, win, xdotool) {
  const range = await program.script(`${FRAME}
    const area = document.querySelector('[data-testid=page-area]');
    area.scrollTop = 0;
    await frame();
    const probe = (window.__scrollProbe = { moves: [], wheel: null, last: 0, done: false });
    if (!window.__scrollWheel) {
      window.__scrollWheel = true;
      area.addEventListener('wheel', () => { const p = window.__scrollProbe; if (p && p.wheel === null) p.wheel = performance.now(); }, { capture: true, passive: true });
    }
    const tick = () => {
      if (probe.done) return;
      if (area.scrollTop !== probe.last) {
        probe.last = area.scrollTop;
        probe.moves.push(performance.now());
      }
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    return JSON.stringify(area.scrollHeight - area.clientHeight);`, 'the scroll probe');
  if (range < 200) return null;
  const box = await program.script(`const r = document.querySelector('[data-testid=page-area]').getBoundingClientRect(); return JSON.stringify({ x: r.x + r.width / 2, y: r.y + r.height / 2 });`, 'the page area');
  xdotool('mousemove', Math.round(win.x + box.x), Math.round(win.y + box.y));
  // Fast turns of the wheel, down and up again, faster than any page draws, so that the page's
  // own pace shows.
  for (let i = 0; i < 3; i++) for (const button of [5, 4]) xdotool('click', '--repeat', 40, '--delay', 12, button);
  // Over once the page has not moved for a second.
  const probe = await program.script(`for (;;) {
      const p = window.__scrollProbe;
      const lastMove = p.moves.at(-1) ?? p.wheel ?? performance.now();
      if (performance.now() - lastMove > 1000) { p.done = true; return JSON.stringify(p); }
      await new Promise((r) => setTimeout(r, 100));
    }`, 'the scroll to end');
  xdotool('mousemove', win.x + 5, win.y + win.height - 5);
  const { moves, wheel } = probe;
  if (moves.length < 2 || wheel === null) return { fps: 0, first_ms: -1, frames: moves.length };
  // The time it moved: the gaps between moved frames, but not a pause at either end.
  let moving = 0;
  for (let i = 1; i < moves.length; i++) if (moves[i] - moves[i - 1] < 1000) moving += moves[i] - moves[i - 1];
  return { fps: Math.round((10 * (moves.length - 1) * 1000) / Math.max(moving, 1)) / 10, first_ms: Math.round(moves[0] - wheel), frames: moves.length };
}
