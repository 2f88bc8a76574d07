// The sidebar's views, in the order they are listed.
import { FileCode2, KeyRound, MessageSquareCode, type LucideIcon } from "lucide-react";

export type View = "chat" | "editor" | "settings";

export interface NavItem {
  id: View;
  label: string;
  icon: LucideIcon;
}

export const navItems: readonly NavItem[] = [
  { id: "chat", label: "Chat", icon: MessageSquareCode },
  { id: "editor", label: "Editor", icon: FileCode2 },
  { id: "settings", label: "Keys & Settings", icon: KeyRound },
];
