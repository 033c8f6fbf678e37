// The page's type as Chromium draws it with the real fonts: which face each
// letter comes from (asked of the browser itself through DevTools' platform
// fonts), and whether the lines of a heading or quotation run into each
// other, in every language at a wide, a middle and a narrow width.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { LANGS, WIDTHS, launch_browser, open_visit, title_typed } from './support.mjs';

const PAGE_FAMILIES = ['Fraunces', 'Inter', 'JetBrains Mono', 'Cairo'];

let browser;
const pages = new Map();  // "lang@width" -> page

before(async () => {
  browser = await launch_browser();
  for (const { lang, path } of LANGS) {
    for (const width of WIDTHS) {
      const page = await open_visit(browser, path, { viewport: { width, height: 900 } });
      await title_typed(page);
      // Lazy images and late faces: every part of the page laid out once.
      await page.evaluate(async () => {
        for (let y = 0; y < document.documentElement.scrollHeight; y += 800) {
          window.scrollTo({ top: y, behavior: 'instant' });
          await new Promise((r) => requestAnimationFrame(r));
        }
        window.scrollTo({ top: 0, behavior: 'instant' });
        await document.fonts.ready;
      });
      pages.set(`${lang}@${width}`, page);
    }
  }
});
after(async () => {
  for (const page of pages.values()) await page.context().close();
  await browser?.close();
});

// Marks every rendered element that holds text of its own (a direct text
// child with a letter) and returns, per mark, its text and the first family
// its style names.
const mark_text_elements = () => {
  const out = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_ELEMENT);
  let i = 0;
  for (let el = walker.currentNode; el; el = walker.nextNode()) {
    if (el.closest('script, style, #boot, svg')) continue;
    const own = [...el.childNodes].filter((n) => n.nodeType === 3).map((n) => n.data).join('');
    if (!/\p{L}/u.test(own)) continue;
    if (el.getClientRects().length === 0) continue;
    const first = getComputedStyle(el).fontFamily.split(',')[0].trim().replace(/^["']|["']$/g, '');
    el.setAttribute('data-type-probe', String(i++));
    out.push({ text: own, first });
  }
  return out;
};

async function platform_fonts(page) {
  const marked = await page.evaluate(mark_text_elements);
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const { root } = await cdp.send('DOM.getDocument', { depth: -1 });
    // Asked of an element, the browser also counts the faces of everything
    // inside it; asked of a text node, only that text's.
    const texts = [];
    const walk = (node, probe) => {
      for (const child of node.children ?? []) {
        if (child.nodeType === 3 && probe !== null) texts.push({ nodeId: child.nodeId, probe });
        if (child.nodeType === 1) {
          const attrs = child.attributes ?? [];
          const at = attrs.indexOf('data-type-probe');
          walk(child, at === -1 ? null : Number(attrs[at + 1]));
        }
      }
    };
    walk(root, null);
    // A static face reports its full name ("Inter SemiBold"): the family
    // is the part the page names.
    const family = (name) => PAGE_FAMILIES.find((f) => name === f || name.startsWith(`${f} `)) ?? name;
    const by_probe = new Map();
    for (const { nodeId, probe } of texts) {
      // The live parts (clock, render counters, status times) replace their
      // text as they tick; a node gone since the document was read is skipped.
      const answer = await cdp.send('CSS.getPlatformFontsForNode', { nodeId }).catch((e) => {
        if (/Could not find node/.test(String(e))) return null;
        throw e;
      });
      if (!answer) continue;
      const { fonts } = answer;
      const seen = by_probe.get(probe) ?? new Set();
      for (const f of fonts) seen.add(family(f.familyName));
      by_probe.set(probe, seen);
    }
    // An element whose every text node was replaced while it was asked about
    // (a status tile's "down" written again by the next probe) has no
    // answer: it is left out rather than judged to have been drawn in nothing.
    return marked.flatMap((m, i) => (by_probe.has(i) ? [{ ...m, fonts: [...by_probe.get(i)] }] : []));
  } finally {
    await cdp.detach();
  }
}

describe('faces', () => {
  test('Arabic letters are drawn in Cairo, Latin ones in the family the component names', async () => {
    const found = [];
    for (const { lang } of LANGS) {
      for (const width of WIDTHS) {
        const page = pages.get(`${lang}@${width}`);
        const nodes = await platform_fonts(page);
        let arabic = 0;
        for (const { text, first, fonts } of nodes) {
          const where = `${lang} at ${width}px: "${text.slice(0, 40)}"`;
          if (/\p{Script=Arabic}/u.test(text)) {
            arabic++;
            if (!fonts.includes('Cairo')) found.push(`${where}: Arabic drawn in ${fonts.join(', ')}`);
            // Letters, figures and punctuation all come from the page's
            // families; a symbol such as an arrow may come from the system.
            const strangers = fonts.filter((f) => !PAGE_FAMILIES.includes(f));
            const symbols = /[^\p{L}\p{M}\p{N}\p{P}\p{Zs}\u2068\u2069]/u.test(text);
            if (strangers.length && !symbols) found.push(`${where}: drawn partly in ${strangers.join(', ')}`);
          }
          // A Greek letter (the "μ" of "μs") from a system face stands out
          // of its word in another design.
          if (/\p{Script=Greek}/u.test(text)) {
            const strangers = fonts.filter((f) => !PAGE_FAMILIES.includes(f));
            if (strangers.length) found.push(`${where}: Greek drawn in ${strangers.join(', ')}`);
          }
          if (/[A-Za-z]/.test(text) && first !== 'Cairo' && PAGE_FAMILIES.includes(first) && !fonts.includes(first)) {
            found.push(`${where}: Latin letters not in ${first} but in ${fonts.join(', ')}`);
          }
        }
        // The check must have something to check.
        if (lang === 'ar') assert.ok(arabic > 100, `${lang} at ${width}px: only ${arabic} Arabic texts found`);
        else assert.ok(arabic >= 1, `${lang} at ${width}px: the Arabic signature was not found`);
      }
    }
    assert.deepEqual(found, []);
  });
});

// Two lines collide where the ink of one reaches into the ink of the next.
// Each line of a heading or quotation is drawn again, run by run, on a
// canvas of its own in the face, size, slant and spacing it is set in, at
// the place the browser laid it out; the drawings of neighbouring lines must
// not share a pixel (a few, for antialiased edges, are let pass).
const collisions = () => {
  const out = [];
  const selector = 'h1, h2, h3, h4, blockquote, .deck, footer .sig';
  for (const block of document.querySelectorAll(selector)) {
    if (block.getClientRects().length === 0) continue;
    const box = block.getBoundingClientRect();
    const pad = parseFloat(getComputedStyle(block).fontSize);  // ink may stand out of the box
    const width = Math.ceil(box.width + 2 * pad);
    const height = Math.ceil(box.height + 2 * pad);
    const runs = [];  // { line, text, style, left, right }
    const walker = document.createTreeWalker(block, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const s = getComputedStyle(node.parentElement);
      if (s.visibility === 'hidden' || s.display === 'none') continue;
      const probe = document.createElement('canvas').getContext('2d');
      probe.font = `${s.fontStyle} ${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
      const ascent = probe.measureText('x').fontBoundingBoxAscent;
      let run = null;
      let at = 0;
      for (const ch of node.data) {
        const from = at;
        at += ch.length;
        const range = document.createRange();
        range.setStart(node, from);
        range.setEnd(node, at);
        const r = range.getClientRects()[0];
        if (!r) continue;
        const line = Math.round(r.top + ascent);
        if (!run || Math.abs(run.line - line) > 3) {
          run = { line, text: '', style: s, left: r.left, right: r.right };
          runs.push(run);
        }
        run.text += ch;
        run.left = Math.min(run.left, r.left);
        run.right = Math.max(run.right, r.right);
      }
    }
    const lines = [];
    for (const run of runs.sort((a, b) => a.line - b.line)) {
      const last = lines[lines.length - 1];
      if (last && Math.abs(run.line - last.line) <= 3) last.runs.push(run);
      else lines.push({ line: run.line, runs: [run] });
    }
    const ink = lines.map(({ runs: those }) => {
      const canvas = document.createElement('canvas');
      canvas.width = width;
      canvas.height = height;
      const ctx = canvas.getContext('2d', { willReadFrequently: true });
      for (const run of those) {
        const s = run.style;
        const text = s.textTransform === 'uppercase' ? run.text.toUpperCase() : run.text;
        if (!/\S/.test(text)) continue;
        ctx.font = `${s.fontStyle} ${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
        ctx.letterSpacing = s.letterSpacing === 'normal' ? '0px' : s.letterSpacing;
        ctx.direction = s.direction;
        ctx.textAlign = s.direction === 'rtl' ? 'right' : 'left';
        const x = (s.direction === 'rtl' ? run.right : run.left) - box.left + pad;
        ctx.fillText(text, x, run.line - box.top + pad);
      }
      return ctx.getImageData(0, 0, width, height).data;
    });
    for (let i = 0; i + 1 < ink.length; i++) {
      let shared = 0;
      for (let p = 3; p < ink[i].length; p += 4) if (ink[i][p] > 96 && ink[i + 1][p] > 96) shared++;
      if (shared > 6) {
        const name = block.className ? `${block.tagName.toLowerCase()}.${block.className}` : block.tagName.toLowerCase();
        const words = (k) => lines[k].runs.map((r) => r.text).join('').trim().slice(0, 24);
        out.push(`${name}: "${words(i)}" runs into "${words(i + 1)}" (${shared} px)`);
      }
    }
  }
  return out;
};

describe('lines', () => {
  test('no two lines of a heading or quotation run into each other', async () => {
    const found = [];
    for (const { lang } of LANGS) {
      for (const width of WIDTHS) {
        const page = pages.get(`${lang}@${width}`);
        for (const c of await page.evaluate(collisions)) found.push(`${lang} at ${width}px: ${c}`);
      }
    }
    assert.deepEqual(found, []);
  });
});
