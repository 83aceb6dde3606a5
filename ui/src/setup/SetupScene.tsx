import { motion } from 'motion/react';
import { useEffect, useRef, useState } from 'react';

interface Spark {
  id: number;
  x: number;
  y: number;
}

const SPARKS_KEPT = 20;
const SPARKS_TRIMMED = 15;
const TRIM_MS = 50;
const PARTICLES = 25;
const LIGHT_LINES = 6;

/** The last pointer positions, each shrinking away. */
function PointerSparks() {
  const [sparks, setSparks] = useState<Spark[]>([]);
  const next = useRef(0);

  useEffect(() => {
    const onMove = (e: MouseEvent) => setSparks((s) => [...s, { id: next.current++, x: e.clientX, y: e.clientY }].slice(-SPARKS_KEPT));
    const trim = setInterval(() => setSparks((s) => (s.length > SPARKS_TRIMMED ? s.slice(-SPARKS_TRIMMED) : s)), TRIM_MS);
    window.addEventListener('mousemove', onMove);
    return () => {
      window.removeEventListener('mousemove', onMove);
      clearInterval(trim);
    };
  }, []);

  return (
    <>
      {sparks.map((s) => (
        <motion.span
          key={s.id}
          className="pointer-events-none fixed left-0 top-0 size-2 rounded-full bg-cv-orange shadow-[0_0_12px_var(--color-cv-orange)]"
          initial={{ x: s.x - 4, y: s.y - 4, scale: 1, opacity: 0.9 }}
          animate={{ scale: 0, opacity: 0 }}
          transition={{ duration: 0.6, ease: 'easeOut' }}
        />
      ))}
    </>
  );
}

function RisingParticles() {
  // Drawn once per showing, so that the particles do not jump on every render.
  const [particles] = useState(() =>
    Array.from({ length: PARTICLES }, (_, i) => ({
      id: i,
      left: Math.random() * 100,
      size: 2 + Math.random() * 4,
      duration: 6 + Math.random() * 6,
      delay: Math.random() * 6,
    })),
  );
  return (
    <>
      {particles.map((p) => (
        <motion.span
          key={p.id}
          className="pointer-events-none absolute bottom-0 rounded-full bg-cv-orange/70 shadow-[0_0_8px_var(--color-cv-orange)]"
          style={{ left: `${p.left}%`, width: p.size, height: p.size }}
          initial={{ y: 20, opacity: 0 }}
          animate={{ y: '-105vh', opacity: [0, 0.9, 0.9, 0] }}
          transition={{ duration: p.duration, delay: p.delay, repeat: Infinity, ease: 'linear' }}
        />
      ))}
    </>
  );
}

/** The moving backdrop of the download and ready screens. */
export function SetupScene() {
  return (
    <div aria-hidden className="pointer-events-none absolute inset-0 overflow-hidden">
      <div className="absolute -left-32 -top-32 size-[28rem] rounded-full bg-cv-orange/15 blur-3xl" />
      <div className="absolute -bottom-40 -right-24 size-[32rem] rounded-full bg-cv-yellow/10 blur-3xl" />
      {Array.from({ length: LIGHT_LINES }, (_, i) => (
        <div
          key={i}
          className="absolute inset-x-0 h-px bg-gradient-to-r from-transparent via-cv-orange/10 to-transparent"
          style={{ top: `${((i + 1) * 100) / (LIGHT_LINES + 1)}%` }}
        />
      ))}
      <RisingParticles />
      <PointerSparks />
    </div>
  );
}
