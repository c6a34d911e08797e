import DOMPurify from 'dompurify';
import { marked } from 'marked';

/** Drops a level-1 heading at the very start, with the blank lines after it; the dialog has its own title. */
export function withoutLeadingTitle(markdown: string): string {
  return markdown.replace(/^\s*#\s[^\r\n]*(?:\r?\n)*/, '');
}

/** Renders the licence document as sanitised HTML. */
export function renderLicenseMarkdown(markdown: string): string {
  const html = marked.parse(withoutLeadingTitle(markdown), { gfm: true, breaks: false, async: false }) as string;
  return DOMPurify.sanitize(html);
}

/** The address a click in rendered text should hand to the system, or null for in-page links. */
export function externalLinkOf(target: EventTarget | null): string | null {
  const link = target instanceof Element ? target.closest('a') : null;
  const href = link?.getAttribute('href') ?? '';
  return /^(https?:\/\/|mailto:)/i.test(href) ? href : null;
}
