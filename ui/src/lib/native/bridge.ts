// The only module that touches the bridge injected by the desktop shell.

export interface NativeEvent<T> {
  event: string;
  payload: T;
}

export type Unlisten = () => void;

interface VellomaBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: NativeEvent<unknown>) => void): Promise<Unlisten>;
}

declare global {
  interface Window {
    __VELLOMA__?: VellomaBridge;
  }
}

export const bridgeMissingText = 'Native bridge unavailable';

function bridge(): VellomaBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__VELLOMA__;
}

export function hasBridge(): boolean {
  return bridge() !== undefined;
}

/** Calls a native command; rejects with the native error text, or when no bridge is present. */
export async function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const native = bridge();
  if (!native) throw bridgeMissingText;
  return (await native.invoke(cmd, args)) as T;
}

/** Subscribes to a native event; resolves to the function that ends the subscription. */
export async function listen<T>(event: string, handler: (event: NativeEvent<T>) => void): Promise<Unlisten> {
  const native = bridge();
  if (!native) throw bridgeMissingText;
  return native.listen(event, handler as (event: NativeEvent<unknown>) => void);
}

/** The text of a failure: an error's own message, otherwise the value as text. */
export function failureMessage(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}
