import { FolderOpen, LogOut, SquareTerminal } from "lucide-react";
import type { ReactNode } from "react";
import type { Session } from "../session";
import { navItems, type View } from "./navItems";
import { avatarLetter, emailLine, nameLine } from "./userDisplay";

export interface WorkspaceProps {
  session: Session;
  view: View;
  onViewChange: (view: View) => void;
  folder: string | null;
  onPickFolder: () => void;
  onSignOut: () => void;
  children: ReactNode;
}

export function Workspace({
  session,
  view,
  onViewChange,
  folder,
  onPickFolder,
  onSignOut,
  children,
}: WorkspaceProps) {
  const { user } = session;
  return (
    <div className="workspace">
      <aside className="sidebar">
        <div className="sidebar-brand">
          <span className="brand-icon">
            <SquareTerminal size={16} aria-hidden="true" />
          </span>
          <div>
            <div className="sidebar-title">Quillon</div>
            <div className="sidebar-sub">Local coding agent</div>
          </div>
        </div>

        <nav className="sidebar-nav">
          {navItems.map(({ id, label, icon: Icon }) => (
            <button
              key={id}
              type="button"
              className={id === view ? "nav-link is-active" : "nav-link"}
              aria-current={id === view ? "page" : undefined}
              onClick={() => {
                if (id !== view) onViewChange(id);
              }}
            >
              <Icon size={16} aria-hidden="true" />
              {label}
            </button>
          ))}
        </nav>

        <div className="sidebar-folder">
          <div className="sidebar-folder-label">Project</div>
          {folder !== null ? (
            <div className="sidebar-folder-path" title={folder}>
              {folder}
            </div>
          ) : (
            <div className="sidebar-folder-empty">No folder selected</div>
          )}
          <button type="button" className="ghost-btn sidebar-pick" onClick={onPickFolder}>
            <FolderOpen size={14} aria-hidden="true" />
            {folder !== null ? "Change folder" : "Open folder"}
          </button>
        </div>

        <div className="sidebar-user">
          <div className="avatar" aria-hidden="true">
            {avatarLetter(user)}
          </div>
          <div>
            <div className="sidebar-user-name">{nameLine(user)}</div>
            <div className="sidebar-user-email">{emailLine(user)}</div>
          </div>
        </div>

        <button type="button" className="ghost-btn sidebar-signout" onClick={onSignOut}>
          <LogOut size={14} aria-hidden="true" />
          Sign out
        </button>
      </aside>

      <main className="workspace-main">{children}</main>
    </div>
  );
}
