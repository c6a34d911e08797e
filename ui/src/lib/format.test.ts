import { describe, expect, test } from 'vitest';
import { fileExtension, fileStem, folderOf, formatSize, percentLarger, percentSaved, truncateMiddle } from './format';

test.each([
  [0, '0 B'],
  [512, '512.0 B'],
  [1023, '1023.0 B'],
  [1024, '1.0 KB'],
  [1280, '1.3 KB'],
  [1_048_575, '1024.0 KB'],
  [1_048_576, '1.0 MB'],
  [1_572_864, '1.5 MB'],
  [1_073_741_824, '1.0 GB'],
  [1024 ** 4, '1024.0 GB'],
])('formatSize(%d) is %s', (bytes, text) => {
  expect(formatSize(bytes)).toBe(text);
});

describe('path names', () => {
  test.each([
    ['C:\\docs\\report.final.pdf', 'report.final'],
    ['archive.tar.gz', 'archive.tar'],
    ['/home/me/README', 'README'],
    ['C:\\docs\\.pdf', '.pdf'],
    ['/home/me/folder/', ''],
  ])('fileStem(%s) is %s', (path, stem) => {
    expect(fileStem(path)).toBe(stem);
  });

  test.each([
    ['a.PDF', 'pdf'],
    ['/x/b.txt', 'txt'],
    ['noextension', ''],
    ['.pdf', ''],
    ['C:\\my.folder\\scan', 'folder\\scan'],
  ])('fileExtension(%s) is %s', (path, extension) => {
    expect(fileExtension(path)).toBe(extension);
  });

  test.each([
    ['C:\\Users\\me\\out.pdf', 'C:/Users/me'],
    ['/out.pdf', '/out.pdf'],
    ['out.pdf', 'out.pdf'],
  ])('folderOf(%s) is %s', (path, folder) => {
    expect(folderOf(path)).toBe(folder);
  });
});

describe('truncateMiddle', () => {
  const name40 = 'abcdefghijklmnopqrstuvwxyz0123456789.pdf';

  test('keeps both ends and the extension at exactly the maximum length', () => {
    const short = truncateMiddle(name40, 35);
    expect(short).toBe('abcdefghijklmno…vwxyz0123456789.pdf');
    expect(short).toHaveLength(35);
  });

  test.each([
    ['x'.repeat(31) + '.pdf', 35, 35],
    ['x'.repeat(32) + '.pdf', 35, 35],
    ['short.pdf', 30, 9],
  ])('limits %s to %d units', (name, max, length) => {
    expect(truncateMiddle(name, max)).toHaveLength(length);
  });

  test('an extension that leaves no room cuts the whole name', () => {
    const name = 'a.' + 'x'.repeat(40);
    expect(truncateMiddle(name, 35)).toBe(name.slice(0, 34) + '…');
  });

  test('uses 30 as the default maximum', () => {
    expect(truncateMiddle('y'.repeat(40))).toHaveLength(30);
  });
});

test.each([
  [1000, 875, 13],
  [200, 205, -2],
  [0, 10, 0],
  [1000, 1000, 0],
])('percentSaved(%d, %d) is %d', (input, output, percent) => {
  expect(percentSaved(input, output)).toBe(percent);
});

test.each([
  [1000, 1100, 10],
  [0, 5, 0],
  [1000, 1005, 1],
])('percentLarger(%d, %d) is %d', (input, output, percent) => {
  expect(percentLarger(input, output)).toBe(percent);
});
