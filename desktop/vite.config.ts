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
    // The document names one script and one stylesheet; the code editor and each of its languages
    // are chunks that the script imports when first needed, served from the asset table as well.
    modulePreload: false,
    assetsInlineLimit: 0,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    testTimeout: 15000,
  },
});
