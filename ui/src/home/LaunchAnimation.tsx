import { AnimatePresence, motion } from 'motion/react';
import { Rocket, Zap } from 'lucide-react';
import { useEffect, useMemo, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { useTranslation } from '@/i18n/I18nProvider';
import { cn } from '@/lib/utils';

export type LaunchPhase = 'idle' | 'charging' | 'explosion' | 'launching';

export const EXPLOSION_AT_MS = 800;
export const LAUNCHING_AT_MS = 1600;
export const COMPLETE_AT_MS = 4000;

const BLOCK_COLOURS = [
  ['#8B4513', '#654321'],
  ['#567D46', '#3D5C33'],
  ['#808080', '#606060'],
  ['#CD853F', '#A0522D'],
  ['#4169E1', '#2850A0'],
  ['#FFD700', '#DAA520'],
  ['#00CED1', '#008B8B'],
  ['#FF4500', '#CC3700'],
  ['#32CD32', '#228B22'],
  ['#2F4F4F', '#1C3030'],
] as const;
const SPARK_COLOURS = ['var(--color-cv-orange)', 'var(--color-cv-yellow)', 'oklch(63.7% 0.237 25.331)'] as const;

const rand = (min: number, max: number) => min + Math.random() * (max - min);

/** Positions, sizes, colours and delays, drawn afresh each time the animation shows. */
function drawScene() {
  const sparks = Array.from({ length: 28 }, (_, i) => {
    const angle = ((i / 28) * 360 + rand(-15, 15)) * (Math.PI / 180);
    const distance = rand(180, 300);
    return { x: Math.cos(angle) * distance, y: Math.sin(angle) * distance, size: rand(6, 12), colour: SPARK_COLOURS[i % 3], delay: rand(0, 0.15) };
  });
  const blocks = Array.from({ length: 32 }, () => {
    const [fill, border] = BLOCK_COLOURS[Math.floor(Math.random() * BLOCK_COLOURS.length)];
    const angle = rand(0, Math.PI * 2);
    const distance = rand(150, 420);
    return {
      fill,
      border,
      size: [16, 24, 32][Math.floor(Math.random() * 3)],
      x: Math.cos(angle) * distance,
      y: Math.sin(angle) * distance - rand(60, 160),
      fall: rand(200, 420),
      spin: rand(-360, 360),
      delay: rand(0, 0.25),
    };
  });
  const embers = Array.from({ length: 40 }, () => ({ left: rand(0, 100), size: rand(2, 5), duration: rand(1.5, 3), delay: rand(0, 1.5) }));
  return { sparks, blocks, embers };
}

export interface LaunchAnimationProps {
  isVisible: boolean;
  /** Called once, when the animation has run its course. */
  onComplete(): void;
}

/** The full-window launch effect; it takes no pointer input and lies above everything. */
export function LaunchAnimation({ isVisible, onComplete }: LaunchAnimationProps) {
  const { t } = useTranslation();
  const [phase, setPhase] = useState<LaunchPhase>('idle');
  const completeRef = useRef(onComplete);
  completeRef.current = onComplete;
  // Drawn when it shows: every page mounts the animation hidden.
  const scene = useMemo(() => (isVisible ? drawScene() : null), [isVisible]);

  useEffect(() => {
    if (!isVisible) {
      setPhase('idle');
      return;
    }
    setPhase('charging');
    const timers = [
      setTimeout(() => setPhase('explosion'), EXPLOSION_AT_MS),
      setTimeout(() => setPhase('launching'), LAUNCHING_AT_MS),
      setTimeout(() => completeRef.current(), COMPLETE_AT_MS),
    ];
    return () => timers.forEach(clearTimeout);
  }, [isVisible]);

  const burst = phase === 'explosion' || phase === 'launching';
  const caption =
    phase === 'charging'
      ? t('home.launchAnimation.initiating')
      : phase === 'explosion'
        ? t('home.launchAnimation.launching')
        : t('home.launchAnimation.haveFun');

  return createPortal(
    <AnimatePresence>
      {isVisible && phase !== 'idle' && scene && (
        <motion.div
          key="launch"
          data-testid="launch-animation"
          data-phase={phase}
          className="pointer-events-none fixed inset-0 z-[200] flex items-center justify-center overflow-hidden"
          initial={{ opacity: 0 }}
          animate={{ opacity: 1 }}
          exit={{ opacity: 0, transition: { duration: 0.4 } }}
        >
          <div
            className={cn(
              'absolute inset-0 transition-colors duration-700',
              phase === 'launching'
                ? 'bg-[radial-gradient(circle,rgb(0_0_0/70%)_0%,rgb(0_0_0/92%)_70%)]'
                : 'bg-[radial-gradient(circle,rgb(0_0_0/40%)_0%,rgb(0_0_0/80%)_70%)]',
            )}
          />

          {phase === 'explosion' && <div className="absolute inset-0 shadow-[inset_0_0_120px_oklch(75%_0.18_45/55%)]" />}

          <div className="relative flex size-0 items-center justify-center">
            {phase === 'charging' && (
              <>
                <motion.div
                  className="absolute size-24 rounded-lg bg-cv-orange/30"
                  animate={{ scale: [1, 1.15, 1], rotate: [0, 45, 90] }}
                  transition={{ duration: 0.8, repeat: Infinity }}
                />
                <motion.div
                  className="absolute size-16 rounded-md bg-cv-yellow/50"
                  animate={{ scale: [1, 0.85, 1], rotate: [0, -45, -90] }}
                  transition={{ duration: 0.6, repeat: Infinity }}
                />
                {Array.from({ length: 8 }, (_, i) => {
                  const a = (i / 8) * Math.PI * 2;
                  return (
                    <motion.div
                      key={i}
                      className="absolute size-2.5 bg-cv-orange"
                      initial={{ x: Math.cos(a) * 180, y: Math.sin(a) * 180, opacity: 0 }}
                      animate={{ x: 0, y: 0, opacity: [0, 1, 0.4] }}
                      transition={{ duration: 0.7, delay: i * 0.08, ease: 'easeIn' }}
                    />
                  );
                })}
              </>
            )}

            {burst && (
              <>
                <motion.div
                  className="absolute size-32 rounded-full bg-[radial-gradient(circle,white_0%,oklch(85%_0.17_85/80%)_35%,transparent_70%)]"
                  initial={{ scale: 1, opacity: 1 }}
                  animate={{ scale: 4.5, opacity: 0 }}
                  transition={{ duration: 0.8, ease: 'easeOut' }}
                />
                {[3.5, 4.5, 5.5].map((to, i) => (
                  <motion.div
                    key={to}
                    className="absolute size-[100px] border-2 border-cv-orange"
                    initial={{ scale: 0.2, opacity: 0.9 }}
                    animate={{ scale: to, opacity: 0 }}
                    transition={{ duration: 1, delay: i * 0.15, ease: 'easeOut' }}
                  />
                ))}
                {scene.sparks.map((s, i) => (
                  <motion.div
                    key={`s${i}`}
                    className="absolute rounded-full"
                    style={{ width: s.size, height: s.size, background: s.colour, boxShadow: `0 0 10px ${s.colour}` }}
                    initial={{ x: 0, y: 0, opacity: 1 }}
                    animate={{ x: s.x, y: s.y, opacity: 0 }}
                    transition={{ duration: 0.9, delay: s.delay, ease: 'easeOut' }}
                  />
                ))}
                {scene.blocks.map((b, i) => (
                  <motion.div
                    key={`b${i}`}
                    className="absolute border-2"
                    style={{ width: b.size, height: b.size, background: b.fill, borderColor: b.border }}
                    initial={{ x: 0, y: 0, rotate: 0, opacity: 1 }}
                    animate={{ x: [0, b.x, b.x * 1.1], y: [0, b.y, b.y + b.fall], rotate: b.spin, opacity: [1, 1, 0] }}
                    transition={{ duration: 2.2, delay: b.delay, ease: 'easeOut' }}
                  />
                ))}
              </>
            )}

            {phase === 'launching' && (
              <motion.div
                className="absolute flex flex-col items-center"
                initial={{ y: 0 }}
                animate={{ y: -600 }}
                transition={{ duration: 1.8, ease: 'easeIn' }}
              >
                <Rocket className="size-14 rotate-[-45deg] text-cv-yellow drop-shadow-[0_0_16px_var(--color-cv-orange)]" />
                <motion.div
                  className="mt-1 h-8 w-3 rounded-full bg-gradient-to-b from-cv-yellow via-cv-orange to-transparent"
                  animate={{ scaleY: [1, 1.5, 0.8, 1.3], opacity: [1, 0.7, 1, 0.8] }}
                  transition={{ duration: 0.2, repeat: Infinity }}
                />
              </motion.div>
            )}
          </div>

          {burst &&
            scene.embers.map((e, i) => (
              <motion.span
                key={`e${i}`}
                className="absolute bottom-0 rounded-full bg-cv-orange"
                style={{ left: `${e.left}%`, width: e.size, height: e.size }}
                initial={{ y: 0, opacity: 0 }}
                animate={{ y: '-70vh', opacity: [0, 1, 0] }}
                transition={{ duration: e.duration, delay: e.delay, ease: 'easeOut' }}
              />
            ))}

          <motion.div
            key={phase}
            className="absolute bottom-[22%] flex items-center gap-2 text-2xl font-black tracking-widest text-white drop-shadow-[0_0_12px_var(--color-cv-orange)]"
            initial={{ opacity: 0, y: 10 }}
            animate={{ opacity: 1, y: 0 }}
          >
            {phase === 'charging' && <Zap className="size-6 text-cv-yellow" />}
            {caption}
          </motion.div>
        </motion.div>
      )}
    </AnimatePresence>,
    document.body,
  );
}
