/**
 * The body class that decides whether the page draws its own title bar. The shell removes the native
 * frame everywhere but macOS, so Linux needs the drawn bar as much as Windows does.
 */
export function platformClass(userAgent: string): string {
  if (userAgent.includes('Windows')) return 'platform-windows';
  if (userAgent.includes('Linux') && !userAgent.includes('Android')) return 'platform-linux';
  return 'platform-macos';
}
