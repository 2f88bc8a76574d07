// A real set of the run's services for tests, wired as main.tsx wires them, over whatever stores
// the test gives; and a render that draws a screen inside them.
import { render, type RenderOptions } from "@testing-library/react";
import type { ReactElement, ReactNode } from "react";
import { createAgent } from "../agent";
import { AppServicesProvider, type AppServices } from "../appServices";
import { pageCore, type CoreBridge } from "../bridge";
import { createKeyStore, createRateLimiter, type KeyStoreEnvironment } from "../keys";
import { createChatSender } from "../providers";
import { createToolSender } from "../providers/toolSender";
import { invoke } from "../bridge/core";
import { lookCommands } from "../bridge/lookCommands";
import { conversationCommands } from "../bridge/conversations";
import { KeptConversations } from "../panelShared/keptConversations";
import { FileChanges } from "../panelShared/fileChanges";
import { Questions } from "../panelShared/questions";
import { UnsavedChangesGuard } from "../panelShared/unsavedChanges";

/**
 * Loads the key store from `env` before it returns. The rate limiter and the panels keep the wall
 * clock unless told otherwise: provider stand-ins and the UI's own waits run in real time. The
 * core is the page's (a test's FakeCore installed there) unless one is given.
 */
export async function loadTestServices(
  env: KeyStoreEnvironment,
  limiterClock: () => number = () => Date.now(),
  core: CoreBridge = pageCore,
): Promise<AppServices> {
  const keys = createKeyStore(env);
  await keys.load();
  const limiter = createRateLimiter(limiterClock);
  const sendChat = createChatSender({ keys, limiter });
  const questions = new Questions();
  return {
    core,
    now: limiterClock,
    keys,
    limiter,
    sendChat,
    // The model's looks go to the page's core, as in the app: a test's FakeCore installed there.
    agent: createAgent({
      keys,
      sendChat,
      files: core,
      sendTools: createToolSender({ keys, limiter, now: limiterClock }),
      lookFiles: lookCommands(invoke),
    }),
    questions,
    unsavedChanges: new UnsavedChangesGuard(questions),
    fileChanges: new FileChanges(),
    conversations: new KeptConversations(env.storage, conversationCommands(invoke)),
  };
}

/** Testing Library's render inside the services; a rerender stays inside them. */
export function renderWithServices(
  ui: ReactElement,
  services: AppServices,
  options: Omit<RenderOptions, "wrapper"> = {},
) {
  const wrapper = ({ children }: { children: ReactNode }) => (
    <AppServicesProvider services={services}>{children}</AppServicesProvider>
  );
  return render(ui, { ...options, wrapper });
}
