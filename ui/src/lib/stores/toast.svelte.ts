export type ToastType = 'success' | 'error' | 'warning' | 'info';

export interface Toast {
  id: string;
  type: ToastType;
  message: string;
  dismissible: boolean;
  autoDismiss: number;
}

export interface ToastOptions {
  type?: ToastType;
  dismissible?: boolean;
  autoDismiss?: number;
}

class ToastStore {
  private list = $state<Toast[]>([]);
  private readonly timers = new Map<string, ReturnType<typeof setTimeout>>();
  private counter = 0;

  get toasts(): Toast[] {
    return this.list;
  }

  show(message: string, { type = 'info', dismissible = true, autoDismiss = 5000 }: ToastOptions = {}): string {
    const id = `toast-${++this.counter}`;
    this.list = [{ id, type, message, dismissible, autoDismiss }, ...this.list];
    if (autoDismiss > 0) this.timers.set(id, setTimeout(() => this.dismiss(id), autoDismiss));
    return id;
  }

  dismiss(id: string): void {
    clearTimeout(this.timers.get(id));
    this.timers.delete(id);
    if (this.list.some((toast) => toast.id === id)) this.list = this.list.filter((toast) => toast.id !== id);
  }

  clear(): void {
    for (const timer of this.timers.values()) clearTimeout(timer);
    this.timers.clear();
    this.list = [];
  }

  success = (message: string, autoDismiss = 4000) => this.show(message, { type: 'success', autoDismiss });
  error = (message: string, autoDismiss = 0) => this.show(message, { type: 'error', autoDismiss });
  warning = (message: string, autoDismiss = 5000) => this.show(message, { type: 'warning', autoDismiss });
  info = (message: string, autoDismiss = 5000) => this.show(message, { type: 'info', autoDismiss });
}

export const toastStore = new ToastStore();
