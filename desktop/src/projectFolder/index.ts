export {
  loadProjectFolder,
  PROJECT_FOLDER_KEY,
  ProjectFolderController,
  saveProjectFolder,
} from "./ProjectFolderController";
export type { ProjectFolderState } from "./ProjectFolderController";
