// Keyboard focus for modal dialogs: it starts inside the top dialog, Tab and Shift+Tab go round
// within it, and it goes back where it was when the dialog closes.

const focusable =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/** The dialog that keyboard focus belongs to: the last open modal one in the page. */
export function topDialog(): HTMLElement | null {
  const dialogs = document.querySelectorAll<HTMLElement>('[role=dialog][aria-modal=true]');
  return dialogs.length > 0 ? dialogs[dialogs.length - 1] : null;
}

function stops(dialog: HTMLElement): HTMLElement[] {
  return [...dialog.querySelectorAll<HTMLElement>(focusable)].filter(
    (element) => !element.closest('[hidden], [inert]') && (element.checkVisibility?.() ?? true),
  );
}

/** Tab or Shift+Tab: with Shift held, WebKitGTK does not name the key "Tab"; its code is still Tab. */
export const isTabKey = (event: KeyboardEvent) => event.key === 'Tab' || event.code === 'Tab';

/**
 * Moves the focus to the next (or previous) control inside the container, round from the last
 * to the first; answers false when the container has none.
 */
export function cycleFocus(container: HTMLElement, backwards: boolean): boolean {
  const list = stops(container);
  if (list.length === 0) return false;
  const at = list.indexOf(document.activeElement as HTMLElement);
  const next = backwards ? (at <= 0 ? list.length - 1 : at - 1) : at === list.length - 1 ? 0 : at + 1;
  list[next].focus();
  return true;
}

/** The first control inside the element, or the element itself when it takes focus. */
export function firstStop(element: HTMLElement): HTMLElement | null {
  return element.matches(focusable) ? element : (stops(element)[0] ?? null);
}

function focusInside(dialog: HTMLElement): void {
  const chosen = dialog.querySelector<HTMLElement>('[data-autofocus]') ?? stops(dialog)[0] ?? dialog;
  chosen.focus();
}

/**
 * Holds keyboard focus inside the dialog while it is the top one; answers the function that
 * lets go and gives focus back to the element that had it before.
 */
export function trapFocus(dialog: HTMLElement): () => void {
  const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  focusInside(dialog);

  const onKey = (event: KeyboardEvent) => {
    if (!isTabKey(event) || topDialog() !== dialog) return;
    event.preventDefault();
    if (!cycleFocus(dialog, event.shiftKey)) dialog.focus();
  };
  // Focus that lands behind the dialog (a click on the title bar, a script) is taken back.
  const onFocusIn = (event: FocusEvent) => {
    if (topDialog() !== dialog) return;
    const target = event.target as Node | null;
    if (target && !dialog.contains(target)) focusInside(dialog);
  };
  document.addEventListener('keydown', onKey, true);
  document.addEventListener('focusin', onFocusIn);

  return () => {
    document.removeEventListener('keydown', onKey, true);
    document.removeEventListener('focusin', onFocusIn);
    const lost = document.activeElement === null || document.activeElement === document.body || dialog.contains(document.activeElement);
    if (lost && before?.isConnected) before.focus();
  };
}
