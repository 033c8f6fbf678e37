// The stylesheet against the CSS grammar of csstree, and the plain-text
// form the page relies on when it inlines the file.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { validate } from 'csstree-validator';

const SHEET_PATH = new URL('../../assets/styles.css', import.meta.url);

test('the sheet parses and validates without messages', async () => {
  const text = await readFile(SHEET_PATH, 'utf8');
  const messages = validate(text, 'assets/styles.css').map(
    (e) => `${e.line}:${e.column} ${e.name}: ${e.message}${e.css ? ` (${e.css})` : ''}`,
  );
  assert.deepEqual(messages, []);
});

test('the sheet is UTF-8 text with LF line ends and one final LF', async () => {
  const bytes = await readFile(SHEET_PATH);
  const text = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  assert.ok(!text.startsWith('\uFEFF'), 'byte-order mark');
  assert.ok(!text.includes('\r'), 'carriage return');
  assert.ok(text.endsWith('\n') && !text.endsWith('\n\n'), 'not exactly one final LF');
  // Inlined into a style element, the text must not close it early.
  assert.ok(!/<\/style/i.test(text), 'closing style tag inside the sheet');
});
