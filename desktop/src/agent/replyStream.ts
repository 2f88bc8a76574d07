// A reply's text as it streams in, handed to the row that draws it at most once per frame: a
// provider may send hundreds of pieces a second, and drawing each would starve typing. While the
// chat is hidden nothing is drawn; the text is collected and drawn when it shows again.
import { Listeners } from "../listeners";

/** The page's frame clock; tests drive their own. */
export interface FrameScheduler {
  request(callback: () => void): number;
  cancel(handle: number): void;
}

export const animationFrames: FrameScheduler = {
  request: (callback) => requestAnimationFrame(() => callback()),
  cancel: (handle) => cancelAnimationFrame(handle),
};

/**
 * Draws are made at most once per frame. Text that arrives after a quiet spell is drawn at once
 * (it lands in the coming frame, with no wait for one); text that arrives while a frame is awaited
 * waits for it, and draws from then on come one per frame for as long as text keeps coming.
 */
export class ReplyStream {
  private readonly frames: FrameScheduler;
  private readonly listeners = new Listeners();
  /** Pieces not yet joined to `collected`; joined when the text is next read. */
  private pieces: string[] = [];
  private collected = "";
  /** The text as of the last draw: what the row shows. */
  private drawn = "";
  /** Text has arrived since the last draw. */
  private dirty = false;
  private frame: number | null = null;
  /** A draw was made outside a frame callback: it belongs to the coming frame, which makes no other. */
  private drewBeforeFrame = false;
  private visible = true;

  constructor(frames: FrameScheduler = animationFrames) {
    this.frames = frames;
  }

  /** Takes the next piece. */
  readonly append = (piece: string): void => {
    if (piece === "") return;
    this.pieces.push(piece);
    this.dirty = true;
    this.kick();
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
    const unsubscribe = this.listeners.subscribe(listener);
    this.kick();
    return () => {
      unsubscribe();
      if (this.listeners.size === 0) this.cancelFrame();
    };
  };

  /** Hidden: nothing is drawn. Shown again: what arrived meanwhile is drawn. */
  setVisible(visible: boolean): void {
    this.visible = visible;
    if (visible) this.kick();
    else this.cancelFrame();
  }

  /** Stops drawing; the text stays readable. */
  dispose(): void {
    this.listeners.clear();
    this.cancelFrame();
  }

  private kick(): void {
    if (!this.visible || this.listeners.size === 0 || this.frame !== null || !this.dirty) return;
    this.draw();
    this.drewBeforeFrame = true;
    this.frame = this.frames.request(this.onFrame);
  }

  private readonly onFrame = (): void => {
    this.frame = null;
    if (this.drewBeforeFrame) {
      // This frame shows the draw made before it; what came since waits for the next one.
      this.drewBeforeFrame = false;
      if (this.dirty) this.frame = this.frames.request(this.onFrame);
      return;
    }
    if (!this.dirty) return;
    this.draw();
    this.frame = this.frames.request(this.onFrame);
  };

  private draw(): void {
    this.dirty = false;
    const text = this.text();
    if (text === this.drawn) return;
    this.drawn = text;
    this.listeners.notify();
  }

  private cancelFrame(): void {
    this.drewBeforeFrame = false;
    if (this.frame === null) return;
    this.frames.cancel(this.frame);
    this.frame = null;
  }
}
