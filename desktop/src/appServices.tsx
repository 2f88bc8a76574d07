// The run's logic objects that screens use, made once in main.tsx (or by a test) and handed down
// through one context, so no module keeps a store or a limiter of its own.
import { createContext, useContext, type ReactNode } from "react";
import type { Agent } from "./agent";
import type { CoreBridge } from "./bridge";
import type { KeyStore, RateLimiter } from "./keys";
import type { SendChat } from "./providers";
import type { FileChanges } from "./panelShared/fileChanges";
import type { Questions } from "./panelShared/questions";
import type { UnsavedChangesGuard } from "./panelShared/unsavedChanges";
import { invoke } from "./bridge/core";
import { conversationCommands } from "./bridge/conversations";
import { KeptConversations } from "./panelShared/keptConversations";

export interface AppServices {
  /** The core's commands, events and dialogs; tests give an in-memory core. */
  core: CoreBridge;
  /** Milliseconds since the Unix epoch; tests give their own clock. */
  now: () => number;
  /** Loaded before any screen that reads keys is drawn; it answers at once from then on. */
  keys: KeyStore;
  limiter: RateLimiter;
  /** Sends within the limiter's budget with `keys`; the agent sends through it. */
  sendChat: SendChat;
  agent: Agent;
  /** The page's own question dialog, one question at a time. */
  questions: Questions;
  /** Panels register unsaved changes here; whatever would drop them asks it first. */
  unsavedChanges: UnsavedChangesGuard;
  /** The chat tells here of each file it wrote or put back, so an editor showing it can follow. */
  fileChanges: FileChanges;
  /** The choice to keep conversations, and their store; the page's own when not given. */
  conversations?: KeptConversations;
}

let pageConversations: KeptConversations | undefined;

/** The services' kept conversations, or the page's: its local store and its core. */
export function keptConversationsOf(services: AppServices): KeptConversations {
  if (services.conversations !== undefined) return services.conversations;
  pageConversations ??= new KeptConversations(window.localStorage, conversationCommands(invoke));
  return pageConversations;
}

const AppServicesContext = createContext<AppServices | null>(null);

export function AppServicesProvider({ services, children }: { services: AppServices; children: ReactNode }) {
  return <AppServicesContext.Provider value={services}>{children}</AppServicesContext.Provider>;
}

export function useAppServices(): AppServices {
  const services = useContext(AppServicesContext);
  // A screen drawn outside the provider would otherwise fail later, at its first key read.
  if (!services) throw new Error("The app's services have not been provided");
  return services;
}
