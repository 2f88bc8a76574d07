// First of all imports, so each feature's stylesheet comes after the theme (in the start-up
// stylesheet, or added with its chunk later) and wins where their rules compete.
import "./theme.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { createAgent } from "./agent";
import { AppServicesProvider, type AppServices } from "./appServices";
import { pageCore } from "./bridge";
import { invoke } from "./bridge/core";
import { lookCommands } from "./bridge/lookCommands";
import { systemEnvironment } from "./env";
import { createKeyStore, createRateLimiter } from "./keys";
import { createChatSender } from "./providers";
import { createToolSender } from "./providers/toolSender";
import { createSessionStore, SignInController } from "./session";
import { AppShell, preloadWorkspace } from "./shell/AppShell";
import { handleCloseRequests } from "./panelShared/closeRequests";
import { FileChanges } from "./panelShared/fileChanges";
import { Questions } from "./panelShared/questions";
import { UnsavedChangesGuard } from "./panelShared/unsavedChanges";
import { LoadingScreen } from "./shell/LoadingScreen";
import { ProjectFolderController } from "./projectFolder";

const env = systemEnvironment();

// Everything made here lives for the whole run; screens get it from the shell's props or from
// the services context, never from a module of its own. The request counts start at zero.
const keys = createKeyStore(env);
const limiter = createRateLimiter(env.now);
// A key whose model takes max_completion_tokens only keeps that on its record (see sendChat).
const sendChat = createChatSender({ keys, limiter, now: env.now });
const questions = new Questions();
const unsavedChanges = new UnsavedChangesGuard(questions);
const services: AppServices = {
  core: pageCore,
  now: env.now,
  keys,
  limiter,
  sendChat,
  // A key that lets the model read the project asks through the tool sender, within the same budget.
  agent: createAgent({
    keys,
    sendChat,
    files: pageCore,
    sendTools: createToolSender({ keys, limiter, now: env.now }),
    lookFiles: lookCommands(invoke),
  }),
  questions,
  unsavedChanges,
  fileChanges: new FileChanges(),
};

// The stored session is checked while the key values are read from the credential store, so the
// two waits overlap.
const signIn = new SignInController(createSessionStore({ env }), { core: pageCore, now: env.now }).start();
// A folder picked in the dialog replaces the one the panels work in: unsaved changes are asked
// about before it is stored, and Cancel keeps the old folder.
const folders = new ProjectFolderController(
  { storage: env.storage, core: pageCore },
  { confirmChange: () => unsavedChanges.confirmLeave() },
);
// The core holds a window close while anything is unsaved, and asks the page.
void handleCloseRequests(unsavedChanges);

const root = createRoot(document.getElementById("root")!);
root.render(<LoadingScreen />);
// The start-up chunk holds what the first frame draws; the workspace and its panels are chunks of
// their own, fetched right after that frame is painted (a timer set in a frame callback runs after
// the paint), while a stored session is still being checked. Fetched earlier, they would hold up
// the page's load and the first frame with it, and a stored session's workspace no sooner.
requestAnimationFrame(() => setTimeout(() => void preloadWorkspace()));

// Panels read keys synchronously, so the values must be in memory before any panel shows. Not a
// top-level await: the bundler keeps what the chunks share in the start-up chunk only for a
// module graph without one.
void keys.load().then(() =>
  root.render(
    <StrictMode>
      <AppServicesProvider services={services}>
        <AppShell signIn={signIn} folders={folders} />
      </AppServicesProvider>
    </StrictMode>,
  ),
);
