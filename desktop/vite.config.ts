/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The account site is fixed when the UI is built; `make run` points it at the dev site in tools/.
const accountUrl = process.env.QUILLON_ACCOUNT_URL || "https://account.quillon.dev";
// Whether a sign-in callback must carry the pending sign-in's `state` from the first sign-in on;
// on unless the build says OFF (make install and make package do, for a site unchecked here).
const requireSignInState = !/^(OFF|0|FALSE|NO|N)$/i.test(process.env.QUILLON_REQUIRE_SIGN_IN_STATE ?? "ON");

export default defineConfig({
  // Relative asset addresses: the document is served from app://localhost/ by the core.
  base: "./",
  plugins: [react()],
  define: {
    __QUILLON_ACCOUNT_URL__: JSON.stringify(accountUrl),
    __QUILLON_REQUIRE_SIGN_IN_STATE__: JSON.stringify(requireSignInState),
  },
  clearScreen: false,
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  build: {
    // For a build by hand. The CMake builds pass a folder of their own (cmake/app.cmake), since
    // each bakes in its own account site.
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    // The document names the start-up script and stylesheet, which hold what the first frame draws
    // (the sign-in and loading screens); the workspace, its panels, the code editor and each of its
    // languages are chunks imported later, served from the asset table as well. Preload links let
    // a chunk's own imports be fetched alongside it rather than after it (WebKit knows them, so no
    // polyfill).
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    rolldownOptions: {
      output: {
        codeSplitting: {
          // React is most of what the first frame runs. The app:// scheme hands a file over a
          // piece at a time, so React in a file of its own, fetched alongside the app's start-up
          // chunk, arrives in about the time of the larger of the two rather than of both.
          groups: [{ name: "react", test: /node_modules[\\/](react|react-dom|scheduler)[\\/]/ }],
        },
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    testTimeout: 15000,
  },
});
