import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// Module groups of the build: React (core, scheduler, the react-dom entry), the canvas stack
// (reconciler, Konva and its binding), loaded only once the editor or the overlay draws, and
// everything else in the index chunk.
const REACT_PACKAGES = ["react", "scheduler"];
const CANVAS_PACKAGES = ["react-reconciler", "konva", "react-konva", "its-fine"];

function chunkFor(id: string): string | undefined {
  const match = /node_modules\/((?:@[^/]+\/)?[^/]+)\/(.*)$/.exec(id.replace(/\\/g, "/"));
  if (!match) return undefined;
  const [, pkg, file] = match;
  // Rollup's CommonJS wrappers carry a query after the file name.
  const rest = file.split("?")[0];
  if (pkg === "react-dom") {
    return rest === "index.js" || rest.startsWith("cjs/react-dom.production") ? "react" : undefined;
  }
  if (REACT_PACKAGES.includes(pkg)) return "react";
  return CANVAS_PACKAGES.includes(pkg) ? "canvas" : undefined;
}

export default defineConfig({
  base: "/",
  plugins: [react(), tailwindcss()],
  // Script text with a single character past Latin-1 is held by the web view as 16-bit text, twice
  // its size; escaped, every chunk stays 8-bit.
  esbuild: { charset: "ascii" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The logo stays a file of its own: the page is served from an embedded table.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: "es2022",
    rollupOptions: {
      output: { manualChunks: chunkFor },
    },
  },
  test: {
    environment: "happy-dom",
    include: ["src/**/*.test.{ts,tsx}"],
    restoreMocks: true,
    // Component tests render whole views; a busy 2-core machine needs more than the 5 s default.
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
});
