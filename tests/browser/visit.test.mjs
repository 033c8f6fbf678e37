// The page as visitors see it, with the real fonts, the statistics file of
// the live site, and the outside world unreachable: each language at a wide,
// a middle and a narrow width. One page per language and width is opened and
// settled once; every check below reads it.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  BASE_URL, LANGS, WIDTHS, fonts_settled, launch_browser, new_context, open_page, open_visit, returning, title_typed,
} from './support.mjs';

let browser;
const pages = new Map();  // "lang@width" -> page
const contexts = [];
const page_for = (lang, width) => pages.get(`${lang}@${width}`);

async function open_settled(lang, path, width) {
  const page = await open_visit(browser, path, { viewport: { width, height: 900 } });
  contexts.push(page.context());
  await title_typed(page);
  return page;
}

before(async () => {
  browser = await launch_browser();
  for (const { lang, path } of LANGS) {
    const opened = await Promise.all(WIDTHS.map((w) => open_settled(lang, path, w)));
    WIDTHS.forEach((w, i) => pages.set(`${lang}@${w}`, opened[i]));
  }
});
after(async () => {
  for (const c of contexts) await c.close();
  await browser?.close();
});

// Runs `probe` in each settled page and collects the complaints it returns
// (an empty list when all is well), labelled with the page they came from.
async function complaints_everywhere(probe, { langs = LANGS.map((l) => l.lang), widths = WIDTHS, arg } = {}) {
  const all = [];
  for (const lang of langs) {
    for (const width of widths) {
      const found = await page_for(lang, width).evaluate(probe, arg);
      for (const f of found) all.push(`${lang} at ${width}px: ${f}`);
    }
  }
  return all;
}

describe('layout with the real fonts', () => {
  test('the families in use are the real ones', async () => {
    const loaded = await page_for('en', 1440).evaluate(() =>
      ["300 40px 'Fraunces'", "400 16px 'Inter'", "400 16px 'Cairo'", "400 12px 'JetBrains Mono'"]
        .map((f) => [f, document.fonts.check(f)]));
    for (const [font, ok] of loaded) assert.ok(ok, `${font} is not loaded`);
  });

  test('nothing overflows the hero column', async () => {
    const found = await complaints_everywhere(() => {
      const column = document.querySelector('.hero .left');
      const left = column.getBoundingClientRect();
      const right = document.querySelector('.hero .right').getBoundingClientRect();
      const side_by_side = right.top < left.bottom && right.bottom > left.top;
      // The part of a box that is drawn: clipped by any ancestor in the
      // column that hides its overflow.
      const drawn = (el, r) => {
        let [l, rr] = [r.left, r.right];
        for (let a = el; a && a !== column; a = a.parentElement) {
          if (getComputedStyle(a).overflowX === 'visible') continue;
          const c = a.getBoundingClientRect();
          [l, rr] = [Math.max(l, c.left), Math.min(rr, c.right)];
        }
        return rr - l > 0.5 ? { left: l, right: rr, top: r.top, bottom: r.bottom } : null;
      };
      const out = [];
      const check = (el, r, what) => {
        const d = r.width > 0 ? drawn(el, r) : null;
        if (!d) return;
        if (d.left < left.left - 1 || d.right > left.right + 1) {
          out.push(`${what} at ${Math.round(d.left)}..${Math.round(d.right)} outside ${Math.round(left.left)}..${Math.round(left.right)}`);
        }
        if (side_by_side && d.right > right.left && d.left < right.right && d.bottom > right.top && d.top < right.bottom) {
          out.push(`${what} at ${Math.round(d.left)}..${Math.round(d.right)} runs into the portrait`);
        }
      };
      // Every element box and every text fragment of the column.
      for (const el of column.querySelectorAll('*')) {
        for (const r of el.getClientRects()) check(el, r, `<${el.tagName.toLowerCase()} class="${el.className}">`);
      }
      const walker = document.createTreeWalker(column, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        const range = document.createRange();
        range.selectNodeContents(n);
        for (const r of range.getClientRects()) check(n.parentElement, r, `"${n.data.trim().slice(0, 30)}"`);
      }
      return [...new Set(out)];
    });
    assert.deepEqual(found, []);
  });

  // The script holds the title's height from its first layout, before the
  // web faces have come; that height must be the one the title has once
  // they are in: taller leaves a dead gap above the deck, shorter means the
  // page moved when the faces arrived.
  const title_height_off = () => {
    const title = document.getElementById('hero-h1');
    const reserved = parseFloat(title.style.minHeight);
    if (!(reserved > 0)) return [`no height reserved (min-height "${title.style.minHeight}")`];
    const held = title.style.minHeight;
    title.style.minHeight = '';
    const natural = title.getBoundingClientRect().height;
    title.style.minHeight = held;
    const line = parseFloat(getComputedStyle(title).lineHeight);
    if (Math.abs(reserved - natural) < line / 2) return [];
    return [`${reserved.toFixed(0)} px reserved for a title of ${natural.toFixed(0)} px (lines of ${line.toFixed(0)} px)`];
  };
  test('the title\'s reserved height is its height in the real fonts', async () => {
    assert.deepEqual(await complaints_everywhere(title_height_off), []);
  });
  test('the title\'s reserved height follows a change of width', async () => {
    const found = [];
    for (const [from, to] of [[1440, 390], [390, 1440]]) {
      const page = await open_settled('en', '/', from);
      const held = await page.evaluate(() => document.getElementById('hero-h1').style.minHeight);
      await page.setViewportSize({ width: to, height: 900 });
      await page.waitForFunction((h) => document.getElementById('hero-h1').style.minHeight !== h, held,
        { timeout: 5_000 }).catch(() => {});
      for (const f of await page.evaluate(title_height_off)) found.push(`${from} to ${to}px: ${f}`);
      await page.close();
    }
    assert.deepEqual(found, []);
  });

  test('the figures of the statistics file fit their tiles', async () => {
    const found = await complaints_everywhere(() => {
      const out = [];
      const tiles = [...document.querySelectorAll('.stat')];
      if (tiles.length !== 4) out.push(`${tiles.length} tiles, not 4: is the statistics file read?`);
      const boxes = tiles.map((tile) => {
        const style = getComputedStyle(tile);
        const t = tile.getBoundingClientRect();
        const inner = {
          left: t.left + parseFloat(style.paddingLeft), right: t.right - parseFloat(style.paddingRight),
        };
        const range = document.createRange();
        range.selectNodeContents(tile.querySelector('.n'));
        const n = range.getBoundingClientRect();
        const text = tile.querySelector('.n').textContent;
        if (n.left < inner.left - 1 || n.right > inner.right + 1) {
          out.push(`"${text}" spans ${Math.round(n.left)}..${Math.round(n.right)}, its tile ${Math.round(inner.left)}..${Math.round(inner.right)}`);
        }
        return n;
      });
      for (let i = 1; i < boxes.length; i++) {
        const a = boxes[i - 1], b = boxes[i];
        if (a.top < b.bottom && b.top < a.bottom && a.left < b.right && b.left < a.right) out.push(`figures ${i} and ${i + 1} overlap`);
      }
      return out;
    });
    assert.deepEqual(found, []);
  });

  // A seven-digit figure of the widest digits stands for the longest figure
  // a realistic statistics file gives; the display size holds wherever the
  // tile has room for it, and the figure shrinks only as far as it must.
  test('the figures are as large as their tiles allow, within the display sizes', async () => {
    const found = await complaints_everywhere(() => {
      const out = [];
      const clamp = (lo, v, hi) => Math.min(Math.max(lo, v), hi);
      const w = innerWidth;
      const display = w <= 380 ? 44 : w <= 780 ? clamp(48, 0.14 * w, 72) : clamp(72, 0.10 * w, 140);
      const floor = w <= 380 ? 44 : 48;
      for (const n of document.querySelectorAll('.stat .n')) {
        if (!/,/.test(n.textContent)) continue;
        const tile = n.parentElement;
        const ts = getComputedStyle(tile);
        const room = tile.clientWidth - parseFloat(ts.paddingLeft) - parseFloat(ts.paddingRight);
        const size = parseFloat(getComputedStyle(n).fontSize);
        const probe = n.cloneNode();
        probe.textContent = '0,000,000';
        probe.style.position = 'absolute';
        tile.appendChild(probe);
        // Its ink box: the padding that covers the overshoot is given back.
        const ps = getComputedStyle(probe);
        const width = probe.getBoundingClientRect().width - parseFloat(ps.paddingLeft) - parseFloat(ps.paddingRight);
        probe.remove();
        const fits = size * room / width;
        const label = `"${n.textContent}" at ${size.toFixed(1)}px`;
        if (size > display + 0.5) out.push(`${label}, above the display size ${display.toFixed(1)}px`);
        if (size < floor - 0.5) out.push(`${label}, below ${floor}px`);
        if (width > room + 0.5) out.push(`${label}: the widest figure takes ${Math.round(width)}px of ${Math.round(room)}px`);
        if (size < 0.95 * Math.min(display, fits)) out.push(`${label} where ${Math.min(display, fits).toFixed(1)}px fits`);
      }
      return out;
    });
    assert.deepEqual(found, []);
  });

  // Numbers joined by "-" or "/" (decision and agreement numbers) read left
  // to right in every language: the digits, taken in the order the line
  // boxes put them from left to right, are the digits as written.
  test('hyphenated and slashed numbers keep their order', async () => {
    const found = await complaints_everywhere(() => {
      const out = [];
      const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        if (node.parentElement.closest('script, style, #boot')) continue;
        for (const m of node.data.matchAll(/\d+(?:[-/]\d+)+/g)) {
          const chars = [];
          for (let i = m.index; i < m.index + m[0].length; i++) {
            const range = document.createRange();
            range.setStart(node, i);
            range.setEnd(node, i + 1);
            const r = range.getClientRects()[0];
            if (!r || r.width === 0) break;
            chars.push({ c: node.data[i], x: r.left + r.width / 2, line: Math.round(r.top) });
          }
          if (chars.length !== m[0].length || new Set(chars.map((c) => c.line)).size !== 1) continue;
          const seen = chars.slice().sort((a, b) => a.x - b.x).map((c) => c.c).join('');
          if (seen !== m[0]) out.push(`"${m[0]}" reads "${seen}"`);
        }
      }
      return out;
    });
    assert.deepEqual(found, []);
  });

  test('the phone number is one unbroken left-to-right run', async () => {
    const found = await complaints_everywhere(() => {
      const phone = document.querySelector('.contact a[href^="tel:"]');
      const out = [];
      const range = document.createRange();
      range.selectNodeContents(phone);
      const lines = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
      if (lines.size !== 1) out.push(`"${phone.textContent}" on ${lines.size} lines`);
      if (getComputedStyle(phone).direction !== 'ltr') out.push('the number is laid out right to left');
      return out;
    });
    assert.deepEqual(found, []);
  });

  test('the masthead issue line is whole where it is shown', async () => {
    const found = await complaints_everywhere(() => {
      const issue = document.querySelector('.masthead .issue');
      if (getComputedStyle(issue).display === 'none') return [];
      return issue.scrollWidth > issue.clientWidth + 1
        ? [`"${issue.textContent}" clipped: ${issue.scrollWidth}px in ${issue.clientWidth}px`] : [];
    });
    assert.deepEqual(found, []);
  });

  // A separator dot must be followed on its own line by what it separates,
  // in the texts that are ours to word. The figures' notes, the download
  // line and the colophon keep the owner's own " · ", and break where the
  // browser breaks them.
  test('no "·" starts a line, and none ends one in our own texts', async () => {
    const found = await complaints_everywhere(() => {
      const out = [];
      const visible = (node) => {
        for (let el = node.parentElement; el; el = el.parentElement) {
          const s = getComputedStyle(el);
          if (s.display === 'none' || s.visibility === 'hidden' || el.id === 'boot') return false;
        }
        return true;
      };
      const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
      const nodes = [];
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        if (n.parentElement.closest('script, style, #boot, .marquee, .stat .l, .dl-meta, .colofon')) continue;
        nodes.push(n);
      }
      const box_of = (node, i) => {
        const range = document.createRange();
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        return range.getClientRects()[0];
      };
      nodes.forEach((node, k) => {
        for (let i = node.data.indexOf('·'); i !== -1; i = node.data.indexOf('·', i + 1)) {
          if (!visible(node)) continue;
          const dot = box_of(node, i);
          if (!dot || dot.width === 0) continue;
          // The next character that is drawn, in reading order.
          let next = null;
          for (let m = k, j = i + 1; m < nodes.length && !next; m++, j = 0) {
            const text = nodes[m].data;
            if (!visible(nodes[m])) continue;
            for (; j < text.length && !next; j++) {
              if (/\s/.test(text[j])) continue;
              const b = box_of(nodes[m], j);
              if (b && b.width > 0) next = b;
            }
          }
          // And the one before it.
          let prev = null;
          for (let m = k, j = i - 1; m >= 0 && !prev; m--, j = m >= 0 ? nodes[m].data.length - 1 : 0) {
            const text = nodes[m].data;
            if (!visible(nodes[m])) continue;
            for (; j >= 0 && !prev; j--) {
              if (/\s/.test(text[j])) continue;
              const b = box_of(nodes[m], j);
              if (b && b.width > 0) prev = b;
            }
          }
          const context = (node.parentElement.closest('[class]') || node.parentElement).className;
          const on_line = (b) => b && b.top < dot.bottom && b.bottom > dot.top;
          // The hero's row of facts and the contact line wrap between their
          // items as the owner laid them out, with a dot between each two:
          // there a dot may end a line, but none may lead one.
          if (!on_line(next) && !node.parentElement.closest('.hero .meta, .contact .em')) {
            out.push(`a dot ends a line in .${context}: "${node.data.slice(Math.max(0, i - 20), i + 1)}"`);
          }
          if (prev && !on_line(prev)) out.push(`a dot starts a line in .${context}: "${node.data.slice(i, i + 20)}"`);
        }
      });
      return out;
    });
    assert.deepEqual(found, []);
  });
});

describe('grids without holes', () => {
  // The profiles share one row or stand one to a row; no row is short of
  // the others, and no rule is drawn at the row's end.
  test('the contact profiles leave no lone cell and no stray rule', async () => {
    const found = await complaints_everywhere(() => {
      const out = [];
      const cells = [...document.querySelectorAll('.profiles .profile')];
      const frame = document.querySelector('.profiles').getBoundingClientRect();
      const rows = new Map();
      for (const c of cells) {
        const r = c.getBoundingClientRect();
        const key = Math.round(r.top);
        rows.set(key, [...(rows.get(key) || []), { c, r }]);
      }
      const counts = [...rows.values()].map((row) => row.length);
      if (new Set(counts).size > 1) out.push(`rows of ${counts.join('+')}`);
      for (const row of rows.values()) {
        for (const { c, r } of row) {
          const s = getComputedStyle(c);
          const end = s.direction === 'rtl' ? parseFloat(s.borderLeftWidth) : parseFloat(s.borderRightWidth);
          const at_edge = s.direction === 'rtl' ? r.left <= frame.left + 2 : r.right >= frame.right - 2;
          if (end > 0 && at_edge) out.push(`"${c.textContent}" draws a rule against the frame`);
        }
      }
      return out;
    });
    assert.deepEqual(found, []);
  });

  // In the one-column hero the portrait stands in the middle of the column.
  test('the one-column hero leaves no empty band beside the portrait', async () => {
    const found = await complaints_everywhere(() => {
      const hero = document.querySelector('.hero');
      if (getComputedStyle(hero).gridTemplateColumns.split(' ').length > 1) return [];
      const s = getComputedStyle(hero);
      const h = hero.getBoundingClientRect();
      const r = document.querySelector('.hero .right').getBoundingClientRect();
      const before = r.left - (h.left + parseFloat(s.paddingLeft));
      const after = h.right - parseFloat(s.paddingRight) - r.right;
      return Math.abs(before - after) > 24 ? [`${Math.round(before)}px left of the portrait, ${Math.round(after)}px right`] : [];
    }, { widths: [800] });
    assert.deepEqual(found, []);
  });
});

describe('what the markup says', () => {
  test('the render-time unit keeps its letter (no capital Mu)', async () => {
    const found = await complaints_everywhere(() => {
      const out = [];
      let units = 0;
      const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        if (!/[\u00b5\u03bc]/.test(n.data) || n.parentElement.closest('script, #boot')) continue;
        units++;
        const transform = getComputedStyle(n.parentElement).textTransform;
        if (transform !== 'none' && transform !== 'lowercase') {
          out.push(`"${n.data}" is shown with text-transform ${transform}`);
        }
      }
      if (units === 0) out.push('no micro unit found on the page');
      return out;
    }, { widths: [1440] });
    assert.deepEqual(found, []);
  });

  // A partner logo is drawn inside its plate's padding, contained: its file
  // need be no larger than twice that (a device pixel ratio of 2), and
  // larger only costs bytes and decoded memory.
  test('image alt texts hold no markup; partner logos are at most twice their drawn size', async () => {
    const found = await complaints_everywhere(() => {
      const out = [];
      for (const img of document.querySelectorAll('img')) {
        const alt = img.getAttribute('alt') ?? '';
        if (/[<>]|&[a-z]+;/.test(alt)) out.push(`alt "${alt}"`);
        const src = img.getAttribute('src');
        if (!src.startsWith('/img/partners/')) continue;
        if (!img.complete || !img.naturalWidth) { out.push(`${src} did not load`); continue; }
        const s = getComputedStyle(img);
        const box = img.getBoundingClientRect();
        const w = box.width - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight);
        const h = box.height - parseFloat(s.paddingTop) - parseFloat(s.paddingBottom);
        // Drawn as the hover draws it, the largest it gets.
        const scale = 1.05 * Math.min(w / img.naturalWidth, h / img.naturalHeight);
        const drawn = [img.naturalWidth * scale, img.naturalHeight * scale];
        if (img.naturalWidth > 2 * drawn[0] + 1 || img.naturalHeight > 2 * drawn[1] + 1) {
          out.push(`${src}: ${img.naturalWidth}x${img.naturalHeight} drawn at most ${drawn.map(Math.round).join('x')}`);
        }
      }
      return [...new Set(out)];
    }, { widths: [1440] });  // the plates' largest size; narrower screens draw them smaller
    assert.deepEqual(found, []);
  });

  // The domain label stands in the screen's top-left corner, 14px in, in
  // every language, and is whole inside the screen.
  test('the domain label sits in the top-left corner of its screen', async () => {
    const found = await complaints_everywhere(() => [...document.querySelectorAll('.sol-shot')].flatMap((shot) => {
      const s = shot.getBoundingClientRect();
      const l = shot.querySelector('.sol-shot-overlay').getBoundingClientRect();
      const at = [Math.round(l.left - s.left), Math.round(l.top - s.top)];
      const out = [];
      if (at[0] !== 14 || at[1] !== 14) out.push(`the label "${shot.textContent}" at ${at} from the corner`);
      if (l.right > s.right || l.bottom > s.bottom) out.push(`the label "${shot.textContent}" runs out of its screen`);
      return out;
    }), { widths: [1440, 390] });
    assert.deepEqual(found, []);
  });

  // Assistive technology walks the headings by level: none may skip one
  // on the way down (the timeline's h4 stand right under an h2).
  test('heading levels never skip on the way down', async () => {
    const found = await complaints_everywhere(() => {
      const out = [];
      let last = 0;
      for (const h of document.querySelectorAll('h1, h2, h3, h4, h5, h6')) {
        const level = Number(h.getAttribute('aria-level') || h.tagName.slice(1));
        if (level > last + 1) out.push(`"${h.textContent.slice(0, 30)}" at level ${level} after ${last}`);
        last = level;
      }
      return [...new Set(out)];
    }, { widths: [1440] });
    assert.deepEqual(found, []);
  });

  // The sound switch keeps the owner's name for it, "Toggle typewriter
  // sound", which says what it does rather than repeating its state.
  test('the audio button is named with its visible words', async () => {
    for (const { lang } of LANGS) {
      const page = page_for(lang, 1440);
      for (const id of ['hear-founder']) {
        const words = (text) => text.toLowerCase().replace(/[^\p{L}\p{N}]+/gu, ' ').trim();
        // What the eye reads on the button as its label: its text outside
        // the parts hidden from assistive technology (the play sign, the
        // waves and the running time are decoration and state, not name).
        const visible = await page.$eval(`#${id}`, (b) => {
          const walker = document.createTreeWalker(b, NodeFilter.SHOW_TEXT);
          const parts = [];
          for (let n = walker.nextNode(); n; n = walker.nextNode()) {
            if (!n.parentElement.closest('[aria-hidden="true"]')) parts.push(n.data);
          }
          return parts.join(' ');
        });
        const snapshot = await page.locator(`#${id}`).ariaSnapshot();
        const name = /button "([^"]*)"/.exec(snapshot)?.[1] ?? '';
        assert.ok(words(visible).length > 0, `${lang} #${id}: no visible label`);
        assert.ok(` ${words(name)} `.includes(` ${words(visible)} `), `${lang} #${id}: name "${name}" lacks "${visible}"`);
      }
    }
  });
});

describe('right-to-left', () => {
  // The strip's track must cover the whole strip at every moment of a loop;
  // the animation is stopped at 24 points of its cycle.
  test('the partner strip never runs empty over a loop', async () => {
    const found = [];
    for (const { lang } of LANGS) {
      for (const width of [800, 390]) {
        const gaps = await page_for(lang, width).evaluate(() => {
          const strip = document.querySelector('.marquee').getBoundingClientRect();
          const track = document.querySelector('.marquee-track');
          const [animation] = track.getAnimations();
          if (!animation) return ['the strip does not move'];
          const period = animation.effect.getComputedTiming().duration;
          const out = [];
          animation.pause();
          for (let k = 0; k < 24; k++) {
            animation.currentTime = (period * k) / 24;
            const t = track.getBoundingClientRect();
            if (t.left > strip.left + 1 || t.right < strip.right - 1) {
              out.push(`at ${k}/24 of the loop the logos cover ${Math.round(Math.max(t.left, strip.left))}..${Math.round(Math.min(t.right, strip.right))} of ${Math.round(strip.left)}..${Math.round(strip.right)}`);
            }
          }
          animation.play();
          return out;
        });
        for (const g of gaps) found.push(`${lang} at ${width}px: ${g}`);
      }
    }
    assert.deepEqual(found, []);
  });

  test('Arabic text is never slanted by synthesis, and no drop capital cuts the first word', async () => {
    const found = await complaints_everywhere(() => {
      const out = [];
      let italic_arabic = 0;
      for (const el of document.querySelectorAll('body *')) {
        const own = [...el.childNodes].filter((n) => n.nodeType === 3).map((n) => n.data).join('');
        if (!/[\u0600-\u06ff]/.test(own)) continue;
        const style = getComputedStyle(el);
        if (style.fontStyle === 'normal') continue;
        italic_arabic++;
        if (style.fontSynthesisStyle !== 'none') out.push(`<${el.tagName.toLowerCase()} class="${el.className}"> would be slanted`);
      }
      if (italic_arabic === 0) out.push('no emphasised Arabic text found to check');
      const p = document.querySelector('.editorial p:first-child');
      const first = getComputedStyle(p, '::first-letter');
      if (first.float !== 'none' || first.fontSize !== getComputedStyle(p).fontSize) {
        out.push(`a drop capital (float ${first.float}, ${first.fontSize}) sets the first letter apart`);
      }
      return [...new Set(out)];
    }, { langs: ['ar'] });
    assert.deepEqual(found, []);
  });
});

// The first-visit overlay in Arabic: its lines are left-to-right text, so
// each is drawn on one line with its characters from left to right.
describe('boot overlay in Arabic', () => {
  for (const width of [1440, 390]) {
    test(`the lines read left to right, each on one line, at ${width}px`, async () => {
      const context = await new_context(browser, { viewport: { width, height: 900 } });
      try {
        await context.addInitScript(() => { Math.random = () => 0; });
        const p2 = await context.newPage();
        await p2.clock.install();
        const response = await p2.goto(`${BASE_URL}/?lang=ar`, { waitUntil: 'load' });
        assert.equal(response.status(), 200);
        await fonts_settled(p2);
        assert.equal(await p2.locator('#boot').count(), 1, 'the overlay of a first visit');
        // Thirteen lines at 400 ms and every 180 ms after (2.56 s); the
        // overlay stays until 650 ms after the last.
        for (let t = 0; t < 3000 && await p2.locator('#boot-out .boot-line').count() < 13; t += 100) {
          await p2.clock.runFor(100);
        }
        const found = await p2.evaluate(() => {
          const out = [];
          const lines = [...document.querySelectorAll('#boot-out .boot-line')];
          if (lines.length !== 13) out.push(`${lines.length} lines`);
          for (const line of lines) {
            const node = line.firstChild;
            if (!node) continue;
            let previous = null;
            for (let i = 0; i < node.data.length; i++) {
              if (node.data[i] === ' ') continue;
              const range = document.createRange();
              range.setStart(node, i);
              range.setEnd(node, i + 1);
              const r = range.getBoundingClientRect();
              if (previous && (Math.abs(r.top - previous.top) > 1 || r.left < previous.left)) {
                out.push(`"${node.data}": "${node.data[i]}" at ${i} is not right of what precedes it on its line`);
                break;
              }
              previous = r;
            }
          }
          return out;
        });
        assert.deepEqual(found, []);
      } finally {
        await context.close();
      }
    });
  }
});

describe('outside hosts failing', () => {
  test('video thumbnails give way to the frame\'s own ground', async () => {
    const page = page_for('en', 1440);
    // Each lazy thumbnail is asked for once it comes near the viewport.
    await page.evaluate(async () => {
      for (const img of document.querySelectorAll('.vid-thumb img, .tv-vid img, .rec-vid img')) {
        img.scrollIntoView({ behavior: 'instant', block: 'center' });
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      }
    });
    await page.waitForFunction(() => [...document.querySelectorAll('.vid-thumb img, .tv-vid img, .rec-vid img')]
      .every((img) => img.complete), null, { timeout: 10_000 });
    const found = await page.evaluate(() => [...document.querySelectorAll('.vid-thumb img, .tv-vid img, .rec-vid img')]
      .flatMap((img) => {
        const out = [];
        if (getComputedStyle(img).visibility !== 'hidden') out.push(`${img.src}: a failed image is shown`);
        if (getComputedStyle(img.parentElement).backgroundImage === 'none') out.push(`${img.src}: its frame has no ground`);
        return out;
      }));
    await page.evaluate(() => window.scrollTo({ top: 0, behavior: 'instant' }));
    assert.deepEqual(found, []);
  });
});

// Layout shift over a ten-second visit, as the browser reports it
// (layout-shift entries not caused by recent input), in every language, with
// the real fonts and with the font service out of reach (the fallback faces
// are wider, and the typed title wraps differently).
describe('layout shift', () => {
  test('cumulative layout shift stays below 0.05 over 10 s', async (t) => {
    // The settled pages are done with; left open, their animations and code
    // rain would starve the visits below of frames.
    for (const c of contexts.splice(0)) await c.close();
    pages.clear();
    const visit = async ({ lang, path, fonts }) => {
      const context = await new_context(browser, { viewport: { width: 1440, height: 900 } }, { fonts });
      try {
        await context.addInitScript(returning);
        await context.addInitScript(() => {
          window.__cls = 0;
          new PerformanceObserver((list) => {
            for (const e of list.getEntries()) if (!e.hadRecentInput) window.__cls += e.value;
          }).observe({ type: 'layout-shift', buffered: true });
        });
        const page = await open_page(context, path);
        const t0 = Date.now();
        await page.waitForFunction((t) => performance.now() >= t, 10_000, { timeout: 20_000, polling: 500 });
        return { lang, fonts, cls: await page.evaluate(() => window.__cls), waited: Date.now() - t0 };
      } finally {
        await context.close();
      }
    };
    // One visit at a time, but for Arabic (a short title on one line): a
    // page starved of frames draws several typed keys at once, which hides
    // the moves this measures.
    const results = [];
    for (const l of LANGS.filter((l) => l.lang !== 'ar')) {
      for (const fonts of [true, false]) results.push(await visit({ ...l, fonts }));
    }
    const arabic = LANGS.find((l) => l.lang === 'ar');
    results.push(...await Promise.all([true, false].map((fonts) => visit({ ...arabic, fonts }))));
    for (const r of results) t.diagnostic(`CLS ${r.lang} (${r.fonts ? 'real fonts' : 'fallback fonts'}): ${r.cls.toFixed(4)}`);
    const over = results.filter((r) => !(r.cls < 0.05))
      .map((r) => `${r.lang} (${r.fonts ? 'real fonts' : 'fallback fonts'}): ${r.cls.toFixed(3)}`);
    assert.deepEqual(over, [], 'cumulative layout shift of 0.05 or more');
  });
});
