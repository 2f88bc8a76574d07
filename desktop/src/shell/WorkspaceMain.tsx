import { useState } from "react";
import { ChatPanel } from "../chat/ChatPanel";
import { EditorPanel } from "../editor/EditorPanel";
import type { ProjectFolderState } from "../projectFolder";
import { SettingsPanel } from "../settings/SettingsPanel";
import { FolderSetupCard } from "./FolderSetupCard";
import { KeptPanel } from "./KeptPanel";
import type { View } from "./navItems";

type KeptView = "chat" | "editor";

export interface WorkspaceMainProps {
  view: View;
  folderState: ProjectFolderState;
  onPickFolder: () => void;
}

/**
 * The main area of the workspace. The chat and the editor are made when first shown and then kept,
 * hidden behind the other views, for as long as the workspace stands (sign-out ends it). The
 * settings panel is made afresh each time, so a half-filled form, which may hold a typed secret,
 * goes when the view changes.
 */
export function WorkspaceMain({ view, folderState, onPickFolder }: WorkspaceMainProps) {
  const { folder } = folderState;
  const shown = view === "settings" ? "settings" : folder === null ? "folder-setup" : view;
  const [made, setMade] = useState<readonly KeptView[]>([]);
  if ((shown === "chat" || shown === "editor") && !made.includes(shown)) setMade([...made, shown]);

  // Hidden panels keep what they were last shown with; a folder is set whenever one is shown.
  const projectRoot = folder ?? "";
  return (
    <>
      {shown === "settings" && <SettingsPanel />}
      {shown === "folder-setup" && (
        <FolderSetupCard picking={folderState.picking} error={folderState.error} onPick={onPickFolder} />
      )}
      {made.includes("chat") && (
        <KeptPanel visible={shown === "chat"}>
          <ChatPanel projectRoot={projectRoot} />
        </KeptPanel>
      )}
      {made.includes("editor") && (
        <KeptPanel visible={shown === "editor"}>
          <EditorPanel projectRoot={projectRoot} />
        </KeptPanel>
      )}
    </>
  );
}
