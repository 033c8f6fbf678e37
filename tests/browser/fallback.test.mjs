// The title's fallback faces: until the web faces arrive, the title is drawn
// in an installed face scaled to the web face's widths and given its
// ascent and descent, so that it breaks into the same lines at the same
// height and nothing moves when the web face comes. Each fallback face is
// checked on its own (only the first one installed is ever used, and which
// one that is depends on the machine): a copy of the title, in the same place
// under the same rules, drawn in that face alone, against the copy drawn in
// the web face, in three languages at a wide, a middle and a narrow width.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { LANGS, WIDTHS, launch_browser, open_visit } from './support.mjs';

// Each fallback family of the sheet, the web family it stands in for, and
// the Debian package that installs its face (none: not packaged for Debian's
// test machines, checked only where some other way installed it).
const FACES = [
  { family: 'Fraunces title fallback 1', stands_for: 'Fraunces', package: null },
  { family: 'Fraunces title fallback 2', stands_for: 'Fraunces', package: 'fonts-noto-core' },
  { family: 'Fraunces title fallback 3', stands_for: 'Fraunces', package: 'fonts-dejavu-core' },
  { family: 'Cairo title fallback 1', stands_for: 'Cairo', package: 'fonts-noto-core' },
  { family: 'Cairo title fallback 2', stands_for: 'Cairo', package: 'fonts-dejavu-core' },
  { family: 'Cairo title fallback 3', stands_for: 'Cairo', package: 'fonts-noto-core' },
  { family: 'Cairo title fallback 4', stands_for: 'Cairo', package: 'fonts-noto-core' },
];

let browser;
const pages = [];  // { lang, width, page, unreachable }: the page with the web faces, then without

function open_at(lang, path, width, fonts) {
  return open_visit(browser, path, { viewport: { width, height: 900 } }, { fonts });
}

before(async () => {
  browser = await launch_browser();
  for (const { lang, path } of LANGS) {
    for (const width of WIDTHS) {
      const [page, unreachable] = await Promise.all([open_at(lang, path, width, true), open_at(lang, path, width, false)]);
      pages.push({ lang, width, page, unreachable });
    }
  }
});
after(async () => {
  for (const { page, unreachable } of pages) await Promise.all([page.context().close(), unreachable.context().close()]);
  await browser?.close();
});

// In the page: which of `families` have a face installed, loading each
// (upright and italic, the title's weight) first.
const installed_faces = async (families) => {
  const found = [];
  for (const family of families) {
    const loaded = [];
    for (const style of ['', 'italic ']) {
      try {
        loaded.push(...(await document.fonts.load(`${style}300 40px '${family}'`, 'Aa\u0628')));
      } catch {
        // a local face that is not there fails to load
      }
    }
    if (loaded.some((f) => f.status === 'loaded')) found.push(family);
  }
  return found;
};

// In the page: the title as served, copied beside itself (so the same rules
// and the same width apply), drawn in each family list in turn. For each:
// every character's line and advance, the top and bottom of the first
// line's text (its primary face's ascent and descent about the baseline)
// below the title's top, its height, and the width the lines have.
const title_in = (lists) => {
  const title = document.getElementById('hero-h1');
  const copy = document.createElement('h1');
  copy.innerHTML = title.getAttribute('data-text');
  copy.style.animation = 'none';
  title.after(copy);
  const out = [];
  for (const list of lists) {
    copy.style.fontFamily = list;
    const box = copy.getBoundingClientRect();
    const style = getComputedStyle(copy);
    const chars = [];
    const mids = [];
    let first_top = Infinity;
    let first_bottom = -Infinity;
    const walker = document.createTreeWalker(copy, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      for (let i = 0; i < node.data.length; ++i) {
        const range = document.createRange();
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        const rect = [...range.getClientRects()].find((r) => r.width > 0);
        if (!rect) continue;
        const mid = (rect.top + rect.bottom) / 2;
        let line = mids.findIndex((m) => Math.abs(m - mid) < rect.height / 3);
        if (line === -1) {
          line = mids.length;
          mids.push(mid);
        }
        if (line === 0) {
          first_top = Math.min(first_top, rect.top - box.top);
          first_bottom = Math.max(first_bottom, rect.bottom - box.top);
        }
        chars.push({ ch: node.data[i], line, width: rect.width });
      }
    }
    out.push({
      chars,
      first_top,
      first_bottom,
      height: box.height,
      room: box.width - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight),
      line: parseFloat(style.lineHeight),
      size: parseFloat(style.fontSize),
    });
  }
  copy.remove();
  return out;
};

const text_of = (chars, line) => chars.filter((c) => c.line === line).map((c) => c.ch).join('').trim();
const lines_of = (m) => [...new Set(m.chars.map((c) => c.line))].map((l) => text_of(m.chars, l));
const ink = (chars) => chars.filter((c) => c.ch.trim() !== '').reduce((sum, c) => sum + c.width, 0);

// How far the faces' scales may be off over a whole title: each was
// measured over the three titles together, and per title they come within
// 2.6%. A single scale cannot match every word (one word of an Arabic title
// is 8% narrower in the face that stands for Cairo, another 5% wider), so a
// break may move where a line of the web face is that close to full: the
// line of the Arabic title at 800 px that has 3.9% of its room left does.
const WIDTH_OFF = 0.04;
const NEAR_FULL = 0.05;
// Where the first line's text stands, as a share of the font size: the
// ascent and descent the face is given put its top and bottom within 0.6%
// of the web face's.
const EDGE_OFF = 0.015;

function complaints_of(web, fallback) {
  const out = [];
  const ratio = ink(fallback.chars) / ink(web.chars);
  if (Math.abs(ratio - 1) >= WIDTH_OFF) out.push(`${(100 * ratio).toFixed(1)}% of the web face's width`);
  const [in_web, in_fallback] = [lines_of(web), lines_of(fallback)];
  // The first line that differs: excused only where the web face fills it.
  const first = in_web.findIndex((text, line) => text !== in_fallback[line]);
  const full = first !== -1 && (web.room - ink(web.chars.filter((c) => c.line === first))) / web.room < NEAR_FULL;
  if (JSON.stringify(in_web) !== JSON.stringify(in_fallback) && !full)
    out.push(`lines ${JSON.stringify(in_fallback)}, in the web face ${JSON.stringify(in_web)}`);
  if (Math.abs(fallback.height - web.height) >= web.line / 2)
    out.push(`${fallback.height.toFixed(0)} px tall, in the web face ${web.height.toFixed(0)} px`);
  for (const [edge, name] of [['first_top', 'top'], ['first_bottom', 'bottom']]) {
    const lower = (fallback[edge] - web[edge]) / web.size;
    if (Math.abs(lower) >= EDGE_OFF)
      out.push(`the first line's ${name} ${(100 * Math.abs(lower)).toFixed(1)}% of the size ${lower > 0 ? 'lower' : 'higher'}` +
        ' than in the web face');
  }
  return out;
}

test('each installed fallback face draws the title as wide, in the same lines, at the height of the web face', async () => {
  const complaints = [];
  const checked = new Set();
  const missing = new Set();
  for (const { lang, width, page } of pages) {
    const installed = await page.evaluate(installed_faces, FACES.map((f) => f.family));
    for (const face of FACES) {
      if (!installed.includes(face.family)) {
        if (face.package) missing.add(`${face.family} (${face.package})`);
        continue;
      }
      // The Arabic title's letters are Cairo's; the Latin faces draw only
      // its spaces. The other script stays in its web face, so that only
      // this face can move anything.
      if ((face.stands_for === 'Cairo') !== (lang === 'ar')) continue;
      const lists = face.stands_for === 'Cairo'
        ? ["'Fraunces', 'Cairo', serif", `'Fraunces', '${face.family}', serif`]
        : ["'Fraunces', serif", `'${face.family}', serif`];
      const [web, fallback] = await page.evaluate(title_in, lists);
      checked.add(face.family);
      for (const c of complaints_of(web, fallback)) complaints.push(`${lang} at ${width}px in ${face.family}: ${c}`);
    }
  }
  assert.deepEqual([...missing], [], 'fallback faces that the test machine\'s packages install are missing');
  assert.ok(checked.size >= 6, `only ${[...checked]} checked`);
  assert.deepEqual(complaints, []);
});

// The title as the sheet sets it, for a visitor who cannot reach the font
// service (or before it answers): drawn in the first fallback face
// installed, it must stand as it does in the web faces.
test('with the font service unreachable the title stands as it does in the web faces', async () => {
  const complaints = [];
  // The title's web faces in use: the two pages differ in them alone.
  const web_faces = () => [...document.fonts]
    .filter((f) => f.status === 'loaded' && ['Fraunces', 'Cairo'].includes(f.family.replace(/^["']|["']$/g, '')))
    .map((f) => f.family);
  for (const { lang, width, page, unreachable } of pages) {
    assert.notDeepEqual(await page.evaluate(web_faces), [], `${lang} at ${width}px: no web face loaded`);
    assert.deepEqual(await unreachable.evaluate(web_faces), [],
      `${lang} at ${width}px: web faces loaded with the font service unreachable`);
    const [web] = await page.evaluate(title_in, ['']);
    const [fallback] = await unreachable.evaluate(title_in, ['']);
    for (const c of complaints_of(web, fallback)) complaints.push(`${lang} at ${width}px: ${c}`);
  }
  assert.deepEqual(complaints, []);
});
