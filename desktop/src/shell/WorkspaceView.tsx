// The signed-in screen: the sidebar's frame around the main area. Its own chunk, with the panels
// in chunks of theirs (./screens).
import type { ProjectFolderState } from "../projectFolder";
import type { Session } from "../session";
import type { View } from "./navItems";
import { Workspace } from "./Workspace";
import { WorkspaceMain } from "./WorkspaceMain";
import "./workspace.css";

export interface WorkspaceViewProps {
  session: Session;
  view: View;
  onViewChange: (view: View) => void;
  folderState: ProjectFolderState;
  onPickFolder: () => void;
  onOpenFolder: (folder: string) => Promise<boolean>;
  onSignOut: () => void;
}

export function WorkspaceView({
  session,
  view,
  onViewChange,
  folderState,
  onPickFolder,
  onOpenFolder,
  onSignOut,
}: WorkspaceViewProps) {
  return (
    <Workspace
      session={session}
      view={view}
      onViewChange={onViewChange}
      folder={folderState.folder}
      onPickFolder={onPickFolder}
      onSignOut={onSignOut}
    >
      <WorkspaceMain view={view} folderState={folderState} onPickFolder={onPickFolder} onOpenFolder={onOpenFolder} />
    </Workspace>
  );
}
