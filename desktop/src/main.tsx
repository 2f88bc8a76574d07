import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { systemEnvironment } from "./env";
import { initKeyStore } from "./keys";
import { createSessionStore, SignInController } from "./session";
import { AppShell } from "./workspace/AppShell";
import { LoadingScreen } from "./workspace/LoadingScreen";
import { ProjectFolderController } from "./workspace/ProjectFolderController";
import "./styles.css";

const env = systemEnvironment();

// The two controllers live for the whole run. The stored session is checked while the key values
// are read from the credential store, so the two waits overlap.
const signIn = new SignInController(createSessionStore({ env }), { now: env.now }).start();
const folders = new ProjectFolderController(env);

const root = createRoot(document.getElementById("root")!);
root.render(<LoadingScreen />);

// Panels read keys synchronously, so the values must be in memory before any panel shows.
await initKeyStore(env);

root.render(
  <StrictMode>
    <AppShell signIn={signIn} folders={folders} />
  </StrictMode>,
);
