// Computed styles that show the stylesheet's rules take effect in a real
// browser: tokens, the width thresholds, the touch rules and the
// right-to-left mirror. Page script is switched off in these contexts so
// that only the sheet decides (no typewriter, no boot overlay removal);
// page.evaluate still runs.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { BASE_URL, launch_browser, new_context, open_page } from './support.mjs';

const SHEET_PATH = new URL('../../assets/styles.css', import.meta.url);

const DESKTOP = { viewport: { width: 1440, height: 900 } };
const at_width = (width) => ({ viewport: { width, height: 900 } });
// A phone-like device: Chromium then reports (hover: none).
const TOUCH = { viewport: { width: 1024, height: 768 }, hasTouch: true, isMobile: true };

const TOKENS = {
  '--bg': '#000',
  '--bg-2': '#0a0908',
  '--ink': '#fafaf7',
  '--ink-2': '#999',
  '--ink-3': '#787878',
  '--line': 'rgba(255,255,255,.07)',
  '--line-2': 'rgba(255,255,255,.16)',
  '--gold': '#d4af37',
  '--gold-2': '#f4d97a',
  '--red': '#ff3434',
  '--serif': "'Fraunces','Times New Roman',serif",
  '--sans': "'Inter',system-ui,sans-serif",
  '--mono': "'JetBrains Mono',ui-monospace,monospace",
  '--ar': "'Cairo','Inter',sans-serif",
};

// Each probe runs in the page and returns a plain value.
const probes = {
  tokens: (names) => {
    const style = getComputedStyle(document.documentElement);
    return Object.fromEntries(names.map((n) => [n, style.getPropertyValue(n).trim()]));
  },
  grid_tracks: (selector) => {
    const style = getComputedStyle(document.querySelector(selector));
    return { columns: style.gridTemplateColumns.split(' ').length, rows: style.gridAutoRows };
  },
  equal_columns: (selector) => {
    const tracks = getComputedStyle(document.querySelector(selector)).gridTemplateColumns.split(' ');
    return { count: tracks.length, equal: tracks.every((t) => t === tracks[0]) };
  },
  font_size: (selector) => getComputedStyle(document.querySelector(selector)).fontSize,
  drop_capital: () => {
    const letter = getComputedStyle(document.querySelector('.editorial p:first-child'), '::first-letter');
    return { float: letter.float, padding: letter.padding };
  },
  // Distance of the skip button from the two sides of its box.
  // Without script the sheet hides the overlay; shown as the script would
  // find it, the skip button takes its place.
  boot_skip: () => {
    document.getElementById('boot').style.display = 'flex';
    const skip = document.getElementById('boot-skip').getBoundingClientRect();
    const wrap = document.querySelector('.boot-wrap').getBoundingClientRect();
    return { left: Math.round(skip.left - wrap.left), right: Math.round(wrap.right - skip.right) };
  },
  // What the pointer tilt would write, and what the sheet lets through.
  tilted_card: () => {
    const card = document.querySelector('.sol-card');
    card.style.transition = 'none';
    card.style.transform = 'perspective(1200px) rotateX(2.00deg) rotateY(-3.00deg) translateY(-6px)';
    return getComputedStyle(card).transform;
  },
  glitching_layer: () => {
    const stack = document.querySelector('.portrait-stack');
    stack.classList.add('glitching');
    return getComputedStyle(stack.querySelector('.layer.r')).transform;
  },
  spotlight: () => getComputedStyle(document.body, '::before').display,
  portrait_column: () => {
    const style = getComputedStyle(document.querySelector('.hero .right'));
    const right = document.querySelector('.hero .right').getBoundingClientRect();
    const hero = document.querySelector('.hero').getBoundingClientRect();
    return { margin_left: style.marginLeft, against_left: right.left - hero.left < hero.right - right.right };
  },
};

const cases = [
  { name: 'tokens on :root', path: '/', context: DESKTOP, probe: 'tokens', arg: Object.keys(TOKENS), expect: TOKENS },
  { name: 'figures: four equal columns at 1440px', path: '/', context: DESKTOP, probe: 'equal_columns', arg: '.stats-grid', expect: { count: 4, equal: true } },
  // Four figures side by side only where a quarter of the row holds seven
  // digits at 48px; two by two below, and one to a row on a phone.
  { name: 'figures: four columns at 1121px', path: '/', context: at_width(1121), probe: 'equal_columns', arg: '.stats-grid', expect: { count: 4, equal: true } },
  { name: 'figures: two equal columns at 1120px', path: '/', context: at_width(1120), probe: 'equal_columns', arg: '.stats-grid', expect: { count: 2, equal: true } },
  { name: 'figures: two equal columns at 780px', path: '/', context: at_width(780), probe: 'equal_columns', arg: '.stats-grid', expect: { count: 2, equal: true } },
  { name: 'figures: two equal columns at 481px', path: '/', context: at_width(481), probe: 'equal_columns', arg: '.stats-grid', expect: { count: 2, equal: true } },
  { name: 'figures: one column at 480px', path: '/', context: at_width(480), probe: 'equal_columns', arg: '.stats-grid', expect: { count: 1, equal: true } },
  { name: 'press wall: twelve columns of 240px rows at 801px', path: '/', context: at_width(801), probe: 'grid_tracks', arg: '.wall', expect: { columns: 12, rows: '240px' } },
  { name: 'press wall: two columns of 180px rows at 790px', path: '/', context: at_width(790), probe: 'grid_tracks', arg: '.wall', expect: { columns: 2, rows: '180px' } },
  { name: 'press wall: rows of 160px at 780px', path: '/', context: at_width(780), probe: 'grid_tracks', arg: '.wall', expect: { columns: 2, rows: '160px' } },
  { name: 'hero title: 28px at 390px', path: '/', context: at_width(390), probe: 'font_size', arg: '.hero h1', expect: '28px' },
  { name: 'hero title: 22px at 380px, the later forced rule wins', path: '/', context: at_width(380), probe: 'font_size', arg: '.hero h1', expect: '22px' },
  // The tile is narrower than seven digits at 44px: the figure is sized to it.
  { name: 'figures number: at most 44px at 380px', path: '/', context: at_width(380), probe: 'font_size', arg: '.stat .n', expect_fn: (v) => parseFloat(v) > 12 && parseFloat(v) <= 44 },
  { name: 'drop capital floats left in English', path: '/', context: DESKTOP, probe: 'drop_capital', expect: { float: 'left', padding: '10px 18px 0px 0px' } },
  // Arabic letters join: a first letter set apart would cut the word.
  { name: 'no drop capital in Arabic', path: '/?lang=ar', context: DESKTOP, probe: 'drop_capital', expect: { float: 'none', padding: '0px' } },
  { name: 'boot skip bottom right in English', path: '/', context: DESKTOP, probe: 'boot_skip', expect_fn: (v) => v.right === 20 && v.left > 20 },
  { name: 'boot skip bottom left in Arabic', path: '/?lang=ar', context: DESKTOP, probe: 'boot_skip', expect_fn: (v) => v.left === 20 && v.right > 20 },
  { name: 'boot skip 14px from the left in Arabic at 390px', path: '/?lang=ar', context: at_width(390), probe: 'boot_skip', expect_fn: (v) => v.left === 14 && v.right > 14 },
  { name: 'card tilt applies with a mouse at 1440px', path: '/', context: DESKTOP, probe: 'tilted_card', expect_fn: (v) => v !== 'none' },
  { name: 'card tilt switched off on touch devices', path: '/', context: TOUCH, probe: 'tilted_card', expect: 'none' },
  { name: 'card tilt switched off at 780px', path: '/', context: at_width(780), probe: 'tilted_card', expect: 'none' },
  { name: 'glitch offsets the colour layers with a mouse', path: '/', context: DESKTOP, probe: 'glitching_layer', expect: 'matrix(1, 0, 0, 1, 8, -3)' },
  { name: 'colour layers held in place on touch devices', path: '/', context: TOUCH, probe: 'glitching_layer', expect: 'none' },
  { name: 'spotlight shown with a mouse', path: '/', context: DESKTOP, probe: 'spotlight', expect: 'block' },
  { name: 'spotlight hidden on touch devices', path: '/', context: TOUCH, probe: 'spotlight', expect: 'none' },
  { name: 'spotlight hidden at 780px', path: '/', context: at_width(780), probe: 'spotlight', expect: 'none' },
  { name: 'portrait column against the end in Arabic', path: '/?lang=ar', context: DESKTOP, probe: 'portrait_column', expect: { margin_left: '0px', against_left: true } },
  { name: 'Arabic portrait column keeps its start margin at 780px', path: '/?lang=ar', context: at_width(780), probe: 'portrait_column', expect_fn: (v) => v.margin_left === '0px' },
];

let browser;
before(async () => { browser = await launch_browser(); });
after(async () => { await browser?.close(); });

describe('stylesheet rules in Chromium', () => {
  for (const c of cases) {
    test(`${c.name} (${c.path})`, async () => {
      const context = await new_context(browser, { ...c.context, javaScriptEnabled: false });
      try {
        const page = await open_page(context, c.path);
        const value = await page.evaluate(probes[c.probe], c.arg);
        if (c.expect_fn) assert.ok(c.expect_fn(value), `unexpected ${JSON.stringify(value)}`);
        else assert.deepEqual(value, c.expect);
      } finally {
        await context.close();
      }
    });
  }
});

test('the page carries the sheet inline, byte for byte', async () => {
  const sheet = await readFile(SHEET_PATH, 'utf8');
  for (const path of ['/', '/?lang=ar']) {
    const response = await fetch(BASE_URL + path, { headers: { 'accept-encoding': 'identity' } });
    assert.equal(response.status, 200, `GET ${path}`);
    const page = await response.text();
    const start = page.indexOf('<style>') + '<style>'.length;
    const end = page.indexOf('</style>', start);
    assert.ok(start >= '<style>'.length && end > start, `no style element in ${path}`);
    assert.ok(page.slice(start, end) === sheet, `inline sheet of ${path} differs from assets/styles.css`);
  }
});
