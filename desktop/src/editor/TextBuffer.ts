// The open file's text, and its text as last read or saved. It is kept outside React state so
// that a keystroke redraws the text area alone: the panel only follows whether the file is
// dirty, which changes far less often than the text does.

export class TextBuffer {
  private text = "";
  private savedText = "";
  private dirty = false;
  private readonly listeners = new Set<() => void>();

  // Bound, so React's useSyncExternalStore can take them as they are.
  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  getText = (): string => this.text;

  /** The text differs from the text as last read or saved, compared as exact texts. */
  isDirty = (): boolean => this.dirty;

  /** A file's text as it was read (or the empty text when there is none): clean. */
  load(text: string): void {
    this.text = text;
    this.savedText = text;
    this.update();
  }

  /** A change by hand or by the agent; dirty unless it brings back the saved text. */
  edit(text: string): void {
    this.text = text;
    this.update();
  }

  /** `written` reached the file; what was typed since stays a change. */
  markSaved(written: string): void {
    this.savedText = written;
    this.update();
  }

  private update(): void {
    this.dirty = this.text !== this.savedText;
    for (const listener of this.listeners) listener();
  }
}
