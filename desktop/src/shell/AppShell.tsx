import { useState, useSyncExternalStore } from "react";
import { accountBaseUrl } from "../config";
import type { SignInController } from "../session";
import { ChatPanel } from "../chat/ChatPanel";
import { EditorPanel } from "../editor/EditorPanel";
import { FolderSetupCard } from "./FolderSetupCard";
import { LoadingScreen } from "./LoadingScreen";
import type { View } from "./navItems";
import type { ProjectFolderController } from "../projectFolder";
import { SettingsPanel } from "../settings/SettingsPanel";
import { SignInScreen } from "./SignInScreen";
import { Workspace } from "./Workspace";
import "./shell.css";

export interface AppShellProps {
  /** Both controllers live for the whole run; the shell only draws their state. */
  signIn: SignInController;
  folders: ProjectFolderController;
  /** The account site's base URL, named in the sign-in hint. */
  accountUrl?: string;
}

export function AppShell({ signIn, folders, accountUrl = accountBaseUrl }: AppShellProps) {
  const { session, loading, signingIn, error, signInUrl } = useSyncExternalStore(
    signIn.subscribe,
    signIn.getSnapshot,
  );
  const folderState = useSyncExternalStore(folders.subscribe, folders.getSnapshot);
  // Held here rather than in the workspace, so a sign-out and the next sign-in keep the view.
  const [view, setView] = useState<View>("chat");

  const pickFolder = () => void folders.pickFolder();

  if (loading) return <LoadingScreen />;
  if (!session) {
    return (
      <SignInScreen
        signingIn={signingIn}
        error={error}
        signInUrl={signInUrl}
        accountUrl={accountUrl}
        onSignIn={() => void signIn.signInWithBrowser()}
      />
    );
  }

  const { folder } = folderState;
  let main;
  if (view === "settings") {
    main = <SettingsPanel />;
  } else if (folder === null) {
    main = (
      <FolderSetupCard
        picking={folderState.picking}
        error={folderState.error}
        onPick={pickFolder}
      />
    );
  } else if (view === "editor") {
    main = <EditorPanel projectRoot={folder} />;
  } else {
    main = <ChatPanel projectRoot={folder} />;
  }

  return (
    <Workspace
      session={session}
      view={view}
      onViewChange={setView}
      folder={folder}
      onPickFolder={pickFolder}
      onSignOut={() => void signIn.signOut()}
    >
      {main}
    </Workspace>
  );
}
