// A reply's text as it streams in, handed to the row that draws it at most once per frame: a
// provider may send hundreds of pieces a second, and drawing each would starve typing. While the
// chat is hidden nothing is drawn; the text is collected and drawn when it shows again.

/** The page's frame clock; tests drive their own. */
export interface FrameScheduler {
  request(callback: () => void): number;
  cancel(handle: number): void;
}

export const animationFrames: FrameScheduler = {
  request: (callback) => requestAnimationFrame(() => callback()),
  cancel: (handle) => cancelAnimationFrame(handle),
};

export class ReplyStream {
  private readonly frames: FrameScheduler;
  private readonly listeners = new Set<() => void>();
  /** Pieces not yet joined to `collected`; joined when the text is next read. */
  private pieces: string[] = [];
  private collected = "";
  /** The text as of the last frame: what the row shows. */
  private drawn = "";
  private frame: number | null = null;
  private visible = true;

  constructor(frames: FrameScheduler = animationFrames) {
    this.frames = frames;
  }

  /** Takes the next piece; the row sees it at the next frame. */
  readonly append = (piece: string): void => {
    if (piece === "") return;
    this.pieces.push(piece);
    this.schedule();
  };

  /** Everything that has arrived, drawn or not. */
  text(): string {
    if (this.pieces.length > 0) {
      this.collected += this.pieces.join("");
      this.pieces = [];
    }
    return this.collected;
  }

  /** For useSyncExternalStore: the text the row should show now. */
  readonly getSnapshot = (): string => this.drawn;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    this.schedule();
    return () => {
      this.listeners.delete(listener);
      if (this.listeners.size === 0) this.cancelFrame();
    };
  };

  /** Hidden: no frames are asked for. Shown again: what arrived meanwhile is drawn at the next one. */
  setVisible(visible: boolean): void {
    this.visible = visible;
    if (visible) this.schedule();
    else this.cancelFrame();
  }

  /** Stops asking for frames; the text stays readable. */
  dispose(): void {
    this.listeners.clear();
    this.cancelFrame();
  }

  private schedule(): void {
    if (!this.visible || this.frame !== null || this.listeners.size === 0) return;
    if (this.pieces.length === 0 && this.collected === this.drawn) return;
    this.frame = this.frames.request(() => {
      this.frame = null;
      const text = this.text();
      if (text === this.drawn) return;
      this.drawn = text;
      for (const listener of [...this.listeners]) listener();
    });
  }

  private cancelFrame(): void {
    if (this.frame === null) return;
    this.frames.cancel(this.frame);
    this.frame = null;
  }
}
