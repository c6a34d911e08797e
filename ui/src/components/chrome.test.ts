import { fireEvent, render, screen } from '@testing-library/svelte';
import { beforeEach, describe, expect, test, vi } from 'vitest';
import { flush, installBridge, type FakeBridge } from '../test/fakeBridge';
import ContextMenu from './ContextMenu.svelte';
import TitleBar from './TitleBar.svelte';

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installBridge();
});

function menu(props: Record<string, unknown> = {}) {
  const callbacks = {
    onFileSelected: vi.fn(),
    onBulkFiles: vi.fn(),
    onOpenSettings: vi.fn(),
    onOpenAbout: vi.fn(),
    onShowGuide: vi.fn(),
  };
  render(ContextMenu, { props: { ...callbacks, ...props } });
  return callbacks;
}

function rightClick(target: Element, init: MouseEventInit = {}) {
  const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 50, clientY: 60, ...init });
  target.dispatchEvent(event);
  return event;
}

describe('ContextMenu', () => {
  test('opens at the pointer instead of the web view menu, but not in text fields or with Ctrl', async () => {
    menu();
    const field = document.createElement('input');
    document.body.append(field);
    expect(rightClick(field).defaultPrevented).toBe(false);
    expect(rightClick(document.body, { ctrlKey: true }).defaultPrevented).toBe(false);
    expect(screen.queryByRole('menu')).toBeNull();
    expect(rightClick(document.body).defaultPrevented).toBe(true);
    await flush(1);
    expect(screen.getByRole('menu')).toHaveStyle({ left: '50px', top: '60px' });
    field.remove();
  });

  test('disabled swallows right-clicks without any menu', async () => {
    menu({ disabled: true });
    expect(rightClick(document.body).defaultPrevented).toBe(true);
    await flush(1);
    expect(screen.queryByRole('menu')).toBeNull();
  });

  test('a right-click while open closes it without a new menu; Escape closes too', async () => {
    menu();
    rightClick(document.body);
    await flush();
    expect(rightClick(document.body, { clientX: 300 }).defaultPrevented).toBe(true);
    await flush(1);
    expect(screen.queryByRole('menu')).toBeNull();
    rightClick(document.body);
    await flush();
    await fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
  });

  test('while busy the open entries do nothing but close the menu; the others work', async () => {
    const callbacks = menu({ isBusy: true });
    rightClick(document.body);
    await flush();
    await fireEvent.click(screen.getByRole('menuitem', { name: 'Open File…' }));
    expect(bridge.callsOf('plugin:dialog|open')).toEqual([]);
    expect(screen.queryByRole('menu')).toBeNull();
    rightClick(document.body);
    await flush();
    await fireEvent.click(screen.getByRole('menu'));
    expect(screen.queryByRole('menu')).toBeNull();
    rightClick(document.body);
    await flush();
    await fireEvent.click(screen.getByRole('menuitem', { name: 'Settings' }));
    expect(callbacks.onOpenSettings).toHaveBeenCalledOnce();
    expect(screen.queryByRole('menu')).toBeNull();
  });

  test('Open Files… hands even one chosen file to the batch', async () => {
    bridge.on('plugin:dialog|open', () => ['/only.pdf']);
    const callbacks = menu();
    rightClick(document.body);
    await flush();
    await fireEvent.click(screen.getByRole('menuitem', { name: 'Open Files…' }));
    await flush();
    expect(callbacks.onBulkFiles).toHaveBeenCalledWith(['/only.pdf']);
    expect(bridge.callsOf('plugin:dialog|open')[0]).toEqual({
      options: { title: 'Select PDF files', multiple: true, filters: [{ name: 'PDF Files', extensions: ['pdf'] }] },
    });
  });

  test('Show Guide shows only when asked for; Visit Velloma opens the tagged start page', async () => {
    const callbacks = menu({ showGuide: true });
    rightClick(document.body);
    await flush();
    await fireEvent.click(screen.getByRole('menuitem', { name: 'Show Guide' }));
    expect(callbacks.onShowGuide).toHaveBeenCalledOnce();
    rightClick(document.body);
    await flush();
    await fireEvent.click(screen.getByRole('menuitem', { name: 'Visit Velloma' }));
    expect(bridge.callsOf('plugin:opener|open_url')[0].url).toMatch(
      /^https?:\/\/[^/]+\/\?utm_source=velloma&utm_medium=app&utm_campaign=context-menu$/,
    );
  });
});

describe('TitleBar', () => {
  test.each([
    [true, 'plugin:window|unmaximize'],
    [false, 'plugin:window|maximize'],
  ])('Maximize on a window whose maximised state is %s calls %s', async (maximised, command) => {
    bridge.on('plugin:window|is_maximized', () => maximised);
    bridge.on(command, () => null);
    render(TitleBar);
    await fireEvent.click(screen.getByRole('button', { name: 'Maximize' }));
    await flush();
    expect(bridge.callsOf(command)).toEqual([{ label: 'main' }]);
  });

  test('a click on the logo opens the menu at its bottom-left corner', async () => {
    menu();
    render(TitleBar);
    const logo = document.querySelector('img[src="velloma-logo.png"]')!;
    logo.getBoundingClientRect = () => ({ left: 12, bottom: 24 }) as DOMRect;
    await fireEvent.click(logo);
    await flush(1);
    expect(screen.getByRole('menu')).toHaveStyle({ left: '12px', top: '24px' });
  });
});
