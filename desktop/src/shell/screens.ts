// What the first frame does not draw, each in a chunk of its own: the workspace and its panels.
// The sign-in and loading screens are in the start-up chunk.
import { preloadable } from "./preloadable";

export const workspaceView = preloadable(() => import("./WorkspaceView"));
export const chatPanel = preloadable(() => import("../chat/ChatPanel"));
export const editorPanel = preloadable(() => import("../editor/EditorPanel"));
export const settingsPanel = preloadable(() => import("../settings/SettingsPanel"));

/**
 * Fetches the workspace and every panel, so that opening the workspace, or a panel in it, then
 * waits for nothing. The workspace opens on the chat: those two first, the other panels after, so
 * they do not hold it up.
 */
export async function preloadWorkspace(): Promise<void> {
  await Promise.all([workspaceView.load(), chatPanel.load()]);
  await Promise.all([editorPanel.load(), settingsPanel.load()]);
}
