import DOMPurify from 'dompurify';
import { marked } from 'marked';

/** Drops a level-1 heading at the very start, with the blank lines after it; the dialog has its own title. */
export function withoutLeadingTitle(markdown: string): string {
  return markdown.replace(/^\s*#\s[^\r\n]*(?:\r?\n)*/, '');
}

/**
 * Renders (part of) the licence document as sanitised HTML, as it stands: the leading title is
 * taken off the whole document once (`licenseSections`), never off each piece.
 */
export function renderLicenseMarkdown(markdown: string): string {
  const html = marked.parse(markdown, { gfm: true, breaks: false, async: false }) as string;
  return DOMPurify.sanitize(html);
}

/**
 * The document cut before each level-2 and level-3 heading that is not inside a fenced block,
 * so it can be rendered piece by piece; the pieces joined give the document back. Only lines
 * that open or close a fence or start a heading are looked at: the document is about 1 MB.
 */
export function licenseSections(markdown: string): string[] {
  const body = withoutLeadingTitle(markdown);
  const sections: string[] = [];
  let start = 0;
  // The open fence: its character and length; a closing fence is at least as long and bare.
  let fence: { mark: string; length: number } | null = null;
  const line = /^ {0,3}(?:(`{3,}|~{3,})([^\r\n]*)|#{2,3} )/gm;
  for (let match = line.exec(body); match !== null; match = line.exec(body)) {
    const [, marks, rest] = match;
    if (marks !== undefined) {
      if (fence === null) {
        // A backtick fence's info string holds no backtick.
        if (marks[0] === '~' || !rest.includes('`')) fence = { mark: marks[0], length: marks.length };
      } else if (marks[0] === fence.mark && marks.length >= fence.length && rest.trim() === '') {
        fence = null;
      }
    } else if (fence === null && match.index > start) {
      sections.push(body.slice(start, match.index));
      start = match.index;
    }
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
