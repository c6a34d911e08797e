// Plug-in calls of the desktop shell: window, app, dialogs, opener, analytics.
import type { ResizeEdge } from '../windowDrag';
import { invoke, listen, type Unlisten } from './bridge';

const main = { label: 'main' };

export const appWindow = {
  minimize: () => invoke<null>('plugin:window|minimize', main),
  maximize: () => invoke<null>('plugin:window|maximize', main),
  unmaximize: () => invoke<null>('plugin:window|unmaximize', main),
  isMaximized: () => invoke<boolean>('plugin:window|is_maximized', main),
  close: () => invoke<null>('plugin:window|close', main),
  startDragging: () => invoke<null>('plugin:window|start_dragging', main),
  startResizeDragging: (direction: ResizeEdge) =>
    invoke<null>('plugin:window|start_resize_dragging', { ...main, value: direction }),
  setTheme: (value: 'light' | 'dark' | null) => invoke<null>('plugin:window|set_theme', { ...main, value }),
};

export const getAppVersion = () => invoke<string>('plugin:app|version');

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  multiple?: boolean;
  directory?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export const openDialog = (options: OpenDialogOptions) =>
  invoke<string | string[] | null>('plugin:dialog|open', { options });

export const saveDialog = (options: SaveDialogOptions) => invoke<string | null>('plugin:dialog|save', { options });

/** For each path, whether something already exists there (a file, a folder or a link). */
export const pathsExist = (paths: string[]) => invoke<boolean[]>('plugin:disk|exists', { paths });

export const openUrl = (url: string) => invoke<null>('plugin:opener|open_url', { url });

export const openPath = (path: string) => invoke<null>('plugin:opener|open_path', { path });

export const trackNativeEvent = (name: string, props: Record<string, string | number> | null) =>
  invoke<null>('plugin:analytics|track_event', { name, props });

export interface DragDropHandlers {
  onEnter?: (paths: string[]) => void;
  onOver?: () => void;
  onDrop: (paths: string[]) => void;
  onLeave: () => void;
}

/** Subscribes to the window's drag-and-drop notifications; answers the function that ends them all. */
export function onDragDrop(handlers: DragDropHandlers): Unlisten {
  type Payload = { paths?: string[] } | null;
  const pending = [
    listen<Payload>('drag-enter', (e) => handlers.onEnter?.(e.payload?.paths ?? [])),
    listen<Payload>('drag-over', () => handlers.onOver?.()),
    listen<Payload>('drag-drop', (e) => handlers.onDrop(e.payload?.paths ?? [])),
    listen<Payload>('drag-leave', () => handlers.onLeave()),
  ];
  for (const subscription of pending) subscription.catch((e) => console.warn('Drag and drop unavailable:', e));
  return () => {
    for (const subscription of pending) subscription.then((end) => end()).catch(() => {});
  };
}
