import { readFileSync } from 'node:fs';
import { expect, test } from 'vitest';

test('the page template carries the product title and the mount point', () => {
  const html = readFileSync('index.html', 'utf8');
  expect(html).toContain('<title>Velloma</title>');
  expect(html).toContain('<div id="app"></div>');
  expect(html).toContain('<html lang="en">');
});
