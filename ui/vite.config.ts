/// <reference types="vitest/config" />
import { fileURLToPath, URL } from 'node:url';
import { defineConfig, type HtmlTagDescriptor, type Plugin, type Rolldown } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

/**
 * Preload links for a module that the entry imports on demand (the first page), and for what it
 * imports in turn, so that its code arrives with the entry's own and not after it.
 */
function preloadOnDemand(source: string): Plugin {
  return {
    name: 'corvalith-preload-on-demand',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(html, ctx) {
        const chunks = new Map<string, Rolldown.OutputChunk>();
        for (const o of Object.values(ctx.bundle ?? {})) if (o.type === 'chunk') chunks.set(o.fileName, o);
        const target = [...chunks.values()].find((c) => c.facadeModuleId?.endsWith(source));
        if (!target) throw new Error(`no chunk holds ${source}`);
        const files: string[] = [];
        const visit = (c: Rolldown.OutputChunk) => {
          if (files.includes(c.fileName)) return;
          files.push(c.fileName);
          for (const f of c.imports) visit(chunks.get(f)!);
        };
        visit(target);
        const tags: HtmlTagDescriptor[] = files
          .filter((f) => !html.includes(`/${f}"`))
          .map((f) => ({ tag: 'link', attrs: { rel: 'modulepreload', crossorigin: true, href: `/${f}` }, injectTo: 'head' }));
        return tags;
      },
    },
  };
}

/**
 * Drops the WOFF copies that some font packages list after their WOFF2 files: every engine the
 * interface runs in reads WOFF2, so the copies would only be embedded in the program, never read.
 */
function woff2Only(): Plugin {
  return {
    name: 'corvalith-woff2-only',
    apply: 'build',
    enforce: 'post',
    generateBundle(_options, bundle) {
      const woff = Object.keys(bundle).filter((f) => f.endsWith('.woff'));
      if (woff.length === 0) return;
      for (const o of Object.values(bundle)) {
        if (o.type !== 'asset' || !o.fileName.endsWith('.css')) continue;
        const css = String(o.source).replace(/,\s*url\(["']?[^)"']+\.woff["']?\)\s*format\(["']?woff["']?\)/g, '');
        if (/\.woff["']?\)/.test(css)) throw new Error(`${o.fileName} still names a WOFF file`);
        o.source = css;
      }
      for (const f of woff) delete bundle[f];
    },
  };
}

export default defineConfig({
  base: '/',
  plugins: [react(), tailwindcss(), preloadOnDemand('/src/pages/Home.tsx'), woff2Only()],
  resolve: {
    alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) },
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The shell embeds every file; a single inlined asset would break the script policy.
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 1024,
    rolldownOptions: {
      output: {
        // Libraries and the translation tables in bundles of their own, so that a page's
        // script holds only the page.
        codeSplitting: {
          groups: [
            { name: 'i18n', test: /src[\\/]i18n[\\/]locales/, priority: 30 },
            // The 3D renderer: only the views that show a player model load it.
            { name: 'skin3d', test: /node_modules[\\/](three|skinview3d|skinview-utils)[\\/]/, priority: 20 },
            { name: 'icons', test: /node_modules[\\/]lucide-react/, priority: 20 },
            { name: 'utils', test: /node_modules[\\/](clsx|tailwind-merge)/, priority: 20 },
            { name: 'state', test: /node_modules[\\/]zustand/, priority: 20 },
            { name: 'motion', test: /node_modules[\\/](motion|framer-motion|motion-dom|motion-utils)/, priority: 20 },
            { name: 'radix', test: /node_modules[\\/](@radix-ui|@floating-ui|react-remove-scroll|react-style-singleton|aria-hidden|get-nonce|use-callback-ref|use-sidecar|detect-node-es|tslib)/, priority: 20 },
            { name: 'react', test: /node_modules[\\/](react|react-dom|react-router|scheduler|cookie|set-cookie-parser)[\\/]/, priority: 10 },
          ],
        },
      },
    },
  },
  server: { port: 5173, strictPort: true },
  test: {
    environment: 'jsdom',
    include: ['test/**/*.test.{ts,tsx}'],
    setupFiles: ['test/setup.ts'],
    restoreMocks: true,
    // Outer bounds only: every test waits on the events it checks (test/limits.ts bounds each
    // wait), so a test takes as long as its work does on the machine, and a loaded machine may
    // take many times longer than a quiet one.
    testTimeout: 180_000,
    hookTimeout: 180_000,
  },
});
