import { Suspense, useEffect, useState } from "react";
import type { ProjectFolderState } from "../projectFolder";
import { FolderSetupCard } from "./FolderSetupCard";
import { KeptPanel } from "./KeptPanel";
import type { View } from "./navItems";
import { useModule } from "./preloadable";
import { chatPanel, editorPanel, preloadWorkspace, settingsPanel } from "./screens";

type KeptView = "chat" | "editor";

export interface WorkspaceMainProps {
  view: View;
  folderState: ProjectFolderState;
  onPickFolder: () => void;
  /** Makes a folder chosen before the project folder again, asking first. */
  onOpenFolder: (folder: string) => Promise<boolean>;
}

/**
 * The main area of the workspace. The chat and the editor are made when first shown and then kept,
 * hidden behind the other views, for as long as the workspace stands (sign-out ends it). The
 * settings panel is made afresh each time, so a half-filled form, which may hold a typed secret,
 * goes when the view changes. Each panel is a chunk of its own; all are fetched once the workspace
 * shows, if the start-up has not fetched them already.
 */
export function WorkspaceMain({ view, folderState, onPickFolder, onOpenFolder }: WorkspaceMainProps) {
  const { folder } = folderState;
  const shown = view === "settings" ? "settings" : folder === null ? "folder-setup" : view;
  const [made, setMade] = useState<readonly KeptView[]>([]);
  if ((shown === "chat" || shown === "editor") && !made.includes(shown)) setMade([...made, shown]);

  useEffect(() => void preloadWorkspace(), []);

  // Hidden panels keep what they were last shown with; a folder is set whenever one is shown.
  const projectRoot = folder ?? "";
  return (
    <>
      {shown === "settings" && (
        <Suspense>
          <Settings />
        </Suspense>
      )}
      {shown === "folder-setup" && (
        <FolderSetupCard picking={folderState.picking} error={folderState.error} onPick={onPickFolder} />
      )}
      {made.includes("chat") && (
        <KeptPanel visible={shown === "chat"}>
          <Suspense>
            <Chat projectRoot={projectRoot} onOpenFolder={onOpenFolder} />
          </Suspense>
        </KeptPanel>
      )}
      {made.includes("editor") && (
        <KeptPanel visible={shown === "editor"}>
          <Suspense>
            <Editor projectRoot={projectRoot} />
          </Suspense>
        </KeptPanel>
      )}
    </>
  );
}

function Chat(props: { projectRoot: string; onOpenFolder: (folder: string) => Promise<boolean> }) {
  const { ChatPanel } = useModule(chatPanel);
  return <ChatPanel {...props} />;
}

function Editor({ projectRoot }: { projectRoot: string }) {
  const { EditorPanel } = useModule(editorPanel);
  return <EditorPanel projectRoot={projectRoot} />;
}

function Settings() {
  const { SettingsPanel } = useModule(settingsPanel);
  return <SettingsPanel />;
}
