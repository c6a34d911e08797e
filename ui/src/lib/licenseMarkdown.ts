import DOMPurify from 'dompurify';
import { marked } from 'marked';

/** Drops a level-1 heading at the very start, with the blank lines after it; the dialog has its own title. */
export function withoutLeadingTitle(markdown: string): string {
  return markdown.replace(/^\s*#\s[^\r\n]*(?:\r?\n)*/, '');
}

/** Renders (part of) the licence document as sanitised HTML. */
export function renderLicenseMarkdown(markdown: string): string {
  const html = marked.parse(withoutLeadingTitle(markdown), { gfm: true, breaks: false, async: false }) as string;
  return DOMPurify.sanitize(html);
}

/**
 * The document cut before each level-2 heading that is not inside a fenced block, so it can be
 * rendered piece by piece; the pieces joined give the document back.
 */
export function licenseSections(markdown: string): string[] {
  const body = withoutLeadingTitle(markdown);
  const sections: string[] = [];
  let start = 0;
  let fence: string | null = null;
  const line = /^([ ]{0,3})(`{3,}|~{3,}|## )?.*$/gm;
  for (let match = line.exec(body); match !== null; match = line.exec(body)) {
    const marker = match[2];
    if (marker?.startsWith('`') || marker?.startsWith('~')) {
      if (fence === null) fence = marker[0];
      else if (marker[0] === fence) fence = null;
    } else if (marker === '## ' && fence === null && match.index > start) {
      sections.push(body.slice(start, match.index));
      start = match.index;
    }
    if (match[0].length === 0) line.lastIndex++;
  }
  sections.push(body.slice(start));
  return sections.filter((section) => section.length > 0);
}

/** The address a click in rendered text should hand to the system, or null for in-page links. */
export function externalLinkOf(target: EventTarget | null): string | null {
  const link = target instanceof Element ? target.closest('a') : null;
  const href = link?.getAttribute('href') ?? '';
  return /^(https?:\/\/|mailto:)/i.test(href) ? href : null;
}
