import { expect, test } from 'vitest';
import { externalLinkOf, renderLicenseMarkdown, withoutLeadingTitle } from './licenseMarkdown';

test.each([
  ['# Third-party licenses\n\n\nIntro text', 'Intro text'],
  ['\n\n  # Title\r\n\r\nBody', 'Body'],
  ['Intro\n\n# Later heading\n', 'Intro\n\n# Later heading\n'],
  ['## Second level\nBody', '## Second level\nBody'],
  ['#NoSpace\nBody', '#NoSpace\nBody'],
  ['# A\n\n# B\n\nBody', '# B\n\nBody'],
])('withoutLeadingTitle(%j) is %j', (input, output) => {
  expect(withoutLeadingTitle(input)).toBe(output);
});

test('renders GitHub tables and keeps single line breaks as text', () => {
  const html = renderLicenseMarkdown('| a | b |\n|---|---|\n| 1 | 2 |\n\nline one\nline two');
  expect(html).toContain('<table>');
  expect(html).toContain('line one\nline two');
  expect(html).not.toContain('<br>');
});

test('strips scripts and event handlers from the rendered text', () => {
  const html = renderLicenseMarkdown(
    '<script>alert(1)</script><img src=x onerror="alert(2)">\n\n[x](javascript:alert(3)) <a href="javascript:alert(4)">y</a>',
  );
  expect(html).toContain('<a');
  expect(html).not.toMatch(/<script|onerror|href="javascript:/);
});

test.each([
  ['https://example.org/licence', 'https://example.org/licence'],
  ['http://example.org', 'http://example.org'],
  ['mailto:legal@example.org', 'mailto:legal@example.org'],
  ['#section', null],
  ['file:///etc/passwd', null],
])('a link to %s is opened by the system as %s', (href, expected) => {
  const link = document.createElement('a');
  link.setAttribute('href', href);
  const inner = document.createElement('span');
  link.append(inner);
  expect(externalLinkOf(inner)).toBe(expected);
});

test.each([
  [
    'level-2 and level-3 headings outside fences',
    '# Notices\n\nIntro\n\n## zlib\n\n```\n## not a heading\n```\n\n## npm\n\n### a 1.0\n\ntext\n',
    ['Intro\n\n', '## zlib\n\n```\n## not a heading\n```\n\n', '## npm\n\n', '### a 1.0\n\ntext\n'],
  ],
  [
    'a shorter fence inside a longer one',
    '## a\n\n````text\n```\n## still text\n```\n````\n## b\n',
    ['## a\n\n````text\n```\n## still text\n```\n````\n', '## b\n'],
  ],
  [
    'a fence line with text after it inside a fence',
    '## a\n\n~~~\n~~~ not a close\n## still text\n~~~\n#### kept with its section\n',
    ['## a\n\n~~~\n~~~ not a close\n## still text\n~~~\n#### kept with its section\n'],
  ],
  ['no heading', 'just text\n', ['just text\n']],
])('sections split at %s and join back to the document', async (_, doc, expected) => {
  const { licenseSections, withoutLeadingTitle } = await import('./licenseMarkdown');
  const sections = licenseSections(doc);
  expect(sections).toEqual(expected);
  expect(sections.join('')).toBe(withoutLeadingTitle(doc));
});

test('only the first of two leading level-1 headings is taken off the rendered document', async () => {
  const { licenseSections } = await import('./licenseMarkdown');
  const html = licenseSections('# A\n\n# B\n\nIntro\n\n## zlib\n\ntext\n').map(renderLicenseMarkdown).join('');
  expect(html).not.toContain('>A</h1>');
  expect(html).toContain('<h1>B</h1>');
  expect(html).toContain('<h2>zlib</h2>');
});
