export type ToastType = 'success' | 'error' | 'warning' | 'info';

export interface Toast {
  id: string;
  type: ToastType;
  message: string;
  dismissible: boolean;
  autoDismiss: number;
  /** The screen a toast that stays until closed belongs to; it goes when the user leaves it. */
  owner: string | null;
  /** Made by what opens the next screen (a drop): it moves to that screen once. */
  carry: boolean;
}

export interface ToastOptions {
  type?: ToastType;
  dismissible?: boolean;
  autoDismiss?: number;
  carry?: boolean;
}

class ToastStore {
  private list = $state<Toast[]>([]);
  private readonly timers = new Map<string, ReturnType<typeof setTimeout>>();
  private counter = 0;
  private screen: string | null = null;

  get toasts(): Toast[] {
    return this.list;
  }

  show(
    message: string,
    { type = 'info', dismissible = true, autoDismiss = 5000, carry = false }: ToastOptions = {},
  ): string {
    const id = `toast-${++this.counter}`;
    const owner = autoDismiss > 0 ? null : this.screen;
    this.list = [{ id, type, message, dismissible, autoDismiss, owner, carry }, ...this.list];
    if (autoDismiss > 0) this.timers.set(id, setTimeout(() => this.dismiss(id), autoDismiss));
    return id;
  }

  dismiss(id: string): void {
    clearTimeout(this.timers.get(id));
    this.timers.delete(id);
    if (this.list.some((toast) => toast.id === id)) this.list = this.list.filter((toast) => toast.id !== id);
  }

  /** The user is on this screen now: toasts that stay and belong to another one go. */
  enterScreen(screen: string): void {
    if (screen === this.screen) return;
    this.screen = screen;
    for (const toast of this.list) {
      if (toast.owner === null || toast.owner === screen) continue;
      if (toast.carry) {
        toast.owner = screen;
        toast.carry = false;
      } else {
        this.dismiss(toast.id);
      }
    }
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
