import { FileCode, FolderOpen, LoaderCircle } from "lucide-react";

/** The project's files as one flat list, in the listing's order. */
export function FileList({
  files,
  listing,
  selected,
  onOpen,
}: {
  files: readonly string[];
  listing: boolean;
  selected: string | null;
  onOpen: (path: string) => void;
}) {
  return (
    <div className="file-tree">
      <div className="file-tree-label">
        <FolderOpen size={14} />
        Project
      </div>
      {listing ? (
        <p className="file-tree-hint">
          <LoaderCircle size={14} className="spin" />
          Loading…
        </p>
      ) : files.length === 0 ? (
        <p className="file-tree-hint">No files found</p>
      ) : (
        files.map((path) => (
          <button
            type="button"
            key={path}
            className={path === selected ? "file-tree-item is-active" : "file-tree-item"}
            onClick={() => onOpen(path)}
          >
            <FileCode size={14} />
            <span>{path}</span>
          </button>
        ))
      )}
    </div>
  );
}
