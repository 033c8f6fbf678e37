// What the text effects leave of the letters. A gradient clipped to the text
// paints only inside the element's background box, so ink outside that box
// (Arabic dots below a Latin line box, an italic overhang) silently vanishes:
// the words read misspelt. Each such run is drawn twice, as the page paints
// it and with a plain fill, and any ink the plain fill has that the painted
// run lacks is a clipped glyph.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { LANGS, WIDTHS, launch_browser, open_visit, title_typed } from './support.mjs';

// A lit pixel: the plain fill is white, the effects' darkest stop is #999,
// the page behind them at most a faint gold wash (the spotlight is hidden).
const PLAIN_INK = 110;
const PAINTED_INK = 28;
// A few pixels of antialiasing may differ between the two fills; a lost dot
// at the smallest size these effects are drawn at is well over this.
const LOST_PIXELS_ALLOWED = 6;

let browser;
let decoder;  // a blank page whose canvas decodes the screenshots (read_png)
after(async () => { await browser?.close(); });

// Installed in the decoder page: the pixels (ImageData) of a PNG given in
// base64.
const install_png_reader = () => {
  window.read_png = async (b64) => {
    const img = new Image();
    img.src = `data:image/png;base64,${b64}`;
    await img.decode();
    const c = new OffscreenCanvas(img.width, img.height);
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    return g.getImageData(0, 0, img.width, img.height);
  };
};

// Pixels lit in `plain` and dark in `painted` (two PNGs of the same clip),
// with the box that holds them.
function lost_ink(plain, painted) {
  return decoder.evaluate(async ([a, b, plain_ink, painted_ink]) => {
    const [p, q] = [await window.read_png(a), await window.read_png(b)];
    const lit = (d, i) => Math.max(d[i], d[i + 1], d[i + 2]);
    let n = 0, x0 = Infinity, y0 = Infinity, x1 = -1, y1 = -1;
    for (let y = 0; y < p.height; y++) {
      for (let x = 0; x < p.width; x++) {
        const i = 4 * (y * p.width + x);
        if (lit(p.data, i) >= plain_ink && lit(q.data, i) < painted_ink) {
          n++;
          x0 = Math.min(x0, x); y0 = Math.min(y0, y); x1 = Math.max(x1, x); y1 = Math.max(y1, y);
        }
      }
    }
    return { n, box: n ? `${x0},${y0}–${x1},${y1}` : '' };
  }, [plain.toString('base64'), painted.toString('base64'), PLAIN_INK, PAINTED_INK]);
}

const pages = [];  // { where, page }, one per language and width
before(async () => {
  browser = await launch_browser();
  decoder = await (await browser.newContext()).newPage();
  await decoder.evaluate(install_png_reader);
  for (const { lang, path } of LANGS) {
    for (const width of WIDTHS) {
      const page = await open_visit(browser, path, { viewport: { width, height: 900 } });
      await title_typed(page);
      // Nothing fixed may sit over a run, and nothing may glow behind it.
      await page.addStyleTag({ content: `.masthead, .progress, body::before { visibility: hidden !important; }
        [data-plain], [data-plain] * { background: none !important; color: #fff !important;
          -webkit-text-fill-color: #fff !important; }
        [data-plain] [data-sep] { color: #f00 !important; -webkit-text-fill-color: #f00 !important; }
        [data-plain][data-alone] { -webkit-text-fill-color: transparent !important; }` });
      pages.push({ where: `${lang} at ${width}px`, page });
    }
  }
});

// Puts `selector` in the middle of the viewport and returns the area it and
// any ink around it can cover.
function centre(page, selector) {
  return page.$eval(selector, (el) => {
    el.scrollIntoView({ block: 'center', behavior: 'instant' });
    const r = el.getBoundingClientRect();
    const m = parseFloat(getComputedStyle(el).fontSize) * 0.6;
    const x = Math.max(0, r.left - m), y = Math.max(0, r.top - m);
    return { x, y, width: Math.min(innerWidth, r.right + m) - x, height: Math.min(innerHeight, r.bottom + m) - y };
  });
}
const settle = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
const shot = (page, clip) => page.screenshot({ clip, animations: 'disabled' });

test('no text effect clips the ink of its glyphs', async () => {
  const found = [];
  let runs = 0;
  for (const { where, page } of pages) {
    const texts = await page.evaluate(() => {
      const clipped = [...document.querySelectorAll('body *')].filter((el) => {
        const s = getComputedStyle(el);
        return (s.backgroundClip === 'text' || s.webkitBackgroundClip === 'text') && el.getClientRects().length;
      });
      clipped.forEach((el, i) => el.setAttribute('data-ink-run', String(i)));
      return clipped.map((el) => el.textContent.trim().slice(0, 40));
    });
    for (const [i, text] of texts.entries()) {
      const sel = `[data-ink-run="${i}"]`;
      const clip = await centre(page, sel);
      if (clip.width < 1 || clip.height < 1) continue;
      // A live figure (the render time) may be rewritten between the two
      // shots; a pair whose text changed compares two different runs, so it
      // is drawn again.
      const now = () => page.$eval(sel, (el) => el.textContent);
      let lost;
      for (let attempt = 0; attempt < 5; attempt++) {
        await settle(page);
        const before = await now();
        const painted = await shot(page, clip);
        await page.$eval(sel, (el) => el.setAttribute('data-plain', ''));
        const plain = await shot(page, clip);
        await page.$eval(sel, (el) => el.removeAttribute('data-plain'));
        if (await now() !== before) continue;
        lost = await lost_ink(plain, painted);
        break;
      }
      assert.ok(lost, `${where}: "${text}" kept changing while it was drawn`);
      runs++;
      if (lost.n > LOST_PIXELS_ALLOWED) found.push(`${where}: "${text}" loses ${lost.n} px of ink at ${lost.box}`);
    }
  }
  assert.ok(runs >= pages.length * 5, `only ${runs} text-effect runs were drawn`);
  assert.deepEqual(found, []);
});

// Red pixels of a shot: the separators drawn in red.
function red_pixels(png) {
  return decoder.evaluate(async (b64) => {
    const d = (await window.read_png(b64)).data;
    let n = 0;
    for (let i = 0; i < d.length; i += 4) if (d[i] > 120 && d[i + 1] < 70 && d[i + 2] < 70) n++;
    return n;
  }, png.toString('base64'));
}

test('the separators of the figures are not covered by their digits', async () => {
  const found = [];
  let figures = 0;
  for (const { where, page } of pages) {
    const count = await page.$$eval('.stat .n', (ns) => ns.map((n, i) => {
      n.setAttribute('data-figure', String(i));
      return /,/.test(n.textContent);
    }));
    for (const [i, grouped] of count.entries()) {
      if (!grouped) continue;
      const sel = `[data-figure="${i}"]`;
      // Each comma in a span of its own, drawn red: once among its digits,
      // once alone. The digits that cover it take its red away.
      const text = await page.$eval(sel, (n) => {
        const t = n.textContent;
        n.innerHTML = t.replace(/,/g, '<span data-sep>,</span>');
        n.setAttribute('data-plain', '');
        return t;
      });
      const clip = await centre(page, sel);
      await settle(page);
      const among = await red_pixels(await shot(page, clip));
      await page.$eval(sel, (n) => n.setAttribute('data-alone', ''));
      const alone = await red_pixels(await shot(page, clip));
      await page.$eval(sel, (n, t) => {
        n.textContent = t;
        n.removeAttribute('data-plain');
        n.removeAttribute('data-alone');
      }, text);
      figures++;
      if (alone < 10 || among < 0.7 * alone) {
        found.push(`${where}: the separators of ${text} show ${among} of their ${alone} px`);
      }
    }
  }
  assert.ok(figures >= pages.length * 3, `only ${figures} grouped figures were drawn`);
  assert.deepEqual(found, []);
});
