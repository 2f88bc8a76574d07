import { FolderOpen, LoaderCircle } from "lucide-react";
import { memo, type RefObject } from "react";
import { FileRows } from "./FileRows";
import { GoToFile } from "./GoToFile";

/**
 * The project's files as one flat list, in the listing's order. Drawn again only when the listing,
 * the selection or the folder changes, never for what is typed elsewhere in the panel.
 */
export const FileList = memo(function FileList({
  files,
  listing,
  selected,
  onOpen,
  goToFileRef,
}: {
  files: readonly string[];
  listing: boolean;
  selected: string | null;
  onOpen: (path: string) => void;
  /** "Go to file"'s box, which Ctrl+P focuses. */
  goToFileRef?: RefObject<HTMLInputElement | null>;
}) {
  return (
    <div className="file-tree">
      <div className="file-tree-label">
        <FolderOpen size={14} />
        Project
      </div>
      <GoToFile files={files} onOpen={onOpen} boxRef={goToFileRef}>
        {listing ? (
          <p className="file-tree-hint">
            <LoaderCircle size={14} className="spin" />
            Loading…
          </p>
        ) : files.length === 0 ? (
          <p className="file-tree-hint">No files found</p>
        ) : (
          <FileRows files={files} selected={selected} onOpen={onOpen} />
        )}
      </GoToFile>
    </div>
  );
});
