// An in-memory stand-in for the desktop shell's bridge.
import type { NativeEvent } from '../lib/native/bridge';

type Handler = (args: Record<string, unknown>) => unknown;
type Listener = (event: NativeEvent<unknown>) => void;

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export class FakeBridge {
  readonly calls: Call[] = [];
  readonly stored = new Map<string, unknown>();
  /** Paths that the disk check reports as taken. */
  readonly onDisk = new Set<string>();
  private readonly handlers = new Map<string, Handler>();
  private readonly listeners = new Map<string, Set<Listener>>();
  private storeLoaded = false;

  constructor() {
    this.on('plugin:store|load', () => {
      this.storeLoaded = true;
      return 7;
    });
    this.on('plugin:store|get', ({ key }) => {
      const k = String(key);
      return this.stored.has(k) ? [this.stored.get(k), true] : [null, false];
    });
    this.on('plugin:store|set', ({ key, value }) => void this.stored.set(String(key), value));
    this.on('plugin:store|delete', ({ key }) => this.stored.delete(String(key)));
    this.on('plugin:disk|exists', ({ paths }) => (paths as string[]).map((path) => this.onDisk.has(path)));
    for (const quiet of [
      'plugin:analytics|track_event',
      'plugin:window|set_theme',
      'plugin:window|start_dragging',
      'plugin:window|start_resize_dragging',
      'plugin:opener|open_url',
      'plugin:opener|open_path',
    ]) {
      this.on(quiet, () => null);
    }
  }

  /** Answers a command; a handler that throws makes the call reject with the thrown value. */
  on(cmd: string, handler: Handler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  fail(cmd: string, error: unknown): this {
    return this.on(cmd, () => {
      throw error;
    });
  }

  callsOf(cmd: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  get isStoreLoaded(): boolean {
    return this.storeLoaded;
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  emit(event: string, payload: unknown): void {
    for (const listener of [...(this.listeners.get(event) ?? [])]) listener({ event, payload });
  }

  install(): this {
    window.__VELLOMA__ = {
      invoke: async (cmd, args = {}) => {
        this.calls.push({ cmd, args });
        const handler = this.handlers.get(cmd);
        if (!handler) throw `Command ${cmd} not found`;
        return handler(args);
      },
      listen: async (event, handler) => {
        const set = this.listeners.get(event) ?? new Set<Listener>();
        set.add(handler);
        this.listeners.set(event, set);
        return () => set.delete(handler);
      },
    };
    return this;
  }
}

export function installBridge(): FakeBridge {
  return new FakeBridge().install();
}

export function removeBridge(): void {
  delete window.__VELLOMA__;
}

/** Lets pending promise callbacks run. */
export async function flush(times = 5): Promise<void> {
  for (let i = 0; i < times; i++) await new Promise((resolve) => setTimeout(resolve, 0));
}

/** A matchMedia stand-in whose dark-scheme answer the test can flip. */
export function installColourScheme(initiallyDark = false) {
  let dark = initiallyDark;
  const listeners = new Set<(event: { matches: boolean }) => void>();
  window.matchMedia = ((query: string) => ({
    get matches() {
      return query.includes('dark') ? dark : false;
    },
    media: query,
    addEventListener: (_: string, l: (event: { matches: boolean }) => void) => listeners.add(l),
    removeEventListener: (_: string, l: (event: { matches: boolean }) => void) => listeners.delete(l),
    addListener: () => {},
    removeListener: () => {},
    onchange: null,
    dispatchEvent: () => true,
  })) as unknown as typeof window.matchMedia;
  return {
    setDark(value: boolean) {
      dark = value;
      for (const l of [...listeners]) l({ matches: value });
    },
  };
}
