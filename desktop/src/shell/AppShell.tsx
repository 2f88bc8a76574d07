import { Suspense, useState, useSyncExternalStore } from "react";
import { useAppServices } from "../appServices";
import { accountBaseUrl } from "../config";
import type { SignInController } from "../session";
import { LoadingScreen } from "./LoadingScreen";
import type { View } from "./navItems";
import type { ProjectFolderController } from "../projectFolder";
import { OpenQuestion } from "../panelShared/OpenQuestion";
import { useModule } from "./preloadable";
import { workspaceView } from "./screens";
import { SignInScreen } from "./SignInScreen";
import type { WorkspaceViewProps } from "./WorkspaceView";
import "./shell.css";

export { preloadWorkspace } from "./screens";

export interface AppShellProps {
  /** Both controllers live for the whole run; the shell only draws their state. */
  signIn: SignInController;
  folders: ProjectFolderController;
  /** The account site's base URL, named in the sign-in hint. */
  accountUrl?: string;
}

export function AppShell(props: AppShellProps) {
  const { questions } = useAppServices();
  return (
    <>
      <Screens {...props} />
      <OpenQuestion questions={questions} />
    </>
  );
}

function Screens({ signIn, folders, accountUrl = accountBaseUrl }: AppShellProps) {
  const { unsavedChanges } = useAppServices();
  const { session, loading, signingIn, error, signInUrl } = useSyncExternalStore(
    signIn.subscribe,
    signIn.getSnapshot,
  );
  const folderState = useSyncExternalStore(folders.subscribe, folders.getSnapshot);
  // Held here rather than in the workspace, so a sign-out and the next sign-in keep the view.
  const [view, setView] = useState<View>("chat");

  const pickFolder = () => void folders.pickFolder();
  // Signing out discards the panels, and with them whatever they hold unsaved: asked first.
  const signOut = async () => {
    if (await unsavedChanges.confirmLeave()) await signIn.signOut();
  };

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

  // The workspace's chunk is fetched once the first frame is up; a session found before it is in
  // shows the loading screen a moment longer.
  return (
    <Suspense fallback={<LoadingScreen />}>
      <SignedIn
        session={session}
        view={view}
        onViewChange={setView}
        folderState={folderState}
        onPickFolder={pickFolder}
        onOpenFolder={(folder) => folders.openFolder(folder)}
        onSignOut={() => void signOut()}
      />
    </Suspense>
  );
}

function SignedIn(props: WorkspaceViewProps) {
  const { WorkspaceView } = useModule(workspaceView);
  return <WorkspaceView {...props} />;
}
