export { invoke, listen } from "./core";
export type { DeliveredEvent, EventTarget, PageBridge, UnlistenFn } from "./core";
export { listProjectFiles, readProjectFile, removeProjectFile, writeProjectFile } from "./project";
export { openDialog, openWithSystem } from "./services";
export type { FolderDialogOptions } from "./services";
export { memoryCredentialStore, systemCredentialStore } from "./credentials";
export type { CredentialStore } from "./credentials";
export { failureText } from "./errors";
