// A measurement, not a test: the bytes of every image a visitor's browser
// fetches from the site while scrolling the whole page once, per language
// and width, at a device pixel ratio of 1 and of 2 (a phone). Video
// thumbnails and the status probes go to outside hosts, which are refused
// here as everywhere in these tests, so they are not counted.
//
//   tests/browser/run image-bytes.mjs
import { test } from 'node:test';
import { fonts_settled, launch_browser, new_context, open_page } from './support.mjs';

const CASES = [
  { lang: 'en', path: '/', width: 1440, dpr: 1 },
  { lang: 'en', path: '/', width: 390, dpr: 1 },
  { lang: 'en', path: '/', width: 390, dpr: 2 },
  { lang: 'ar', path: '/?lang=ar', width: 1440, dpr: 1 },
];

test('image bytes after one full scroll', async () => {
  const browser = await launch_browser();
  const rows = [];
  try {
    for (const c of CASES) {
      const context = await new_context(browser, {
        viewport: { width: c.width, height: 900 }, deviceScaleFactor: c.dpr,
      });
      await context.addInitScript(() => { try { localStorage.setItem('velmora_booted', 'v6'); } catch {} });
      const images = new Map();  // url -> bytes on the wire
      context.on('requestfinished', async (request) => {
        if (request.resourceType() !== 'image') return;
        const url = new URL(request.url());
        if (url.hostname !== '127.0.0.1') return;
        const sizes = await request.sizes();
        images.set(url.pathname, sizes.responseBodySize);
      });
      const page = await open_page(context, c.path);
      await fonts_settled(page);
      // Step down a viewport at a time, as a reader scrolls, so that every
      // lazy image comes into view once.
      const height = await page.evaluate(() => document.documentElement.scrollHeight);
      for (let y = 0; y <= height; y += 600) {
        await page.evaluate((to) => window.scrollTo({ top: to, behavior: 'instant' }), y);
        await page.waitForTimeout(120);
      }
      await page.waitForLoadState('networkidle');
      await page.waitForTimeout(500);
      const total = [...images.values()].reduce((a, b) => a + b, 0);
      const photos = [...images].filter(([p]) => p.endsWith('.jpg'))
        .map(([p, n]) => `${p} ${(n / 1024).toFixed(0)} KiB`);
      rows.push({ ...c, count: images.size, total, photos });
      await context.close();
    }
  } finally {
    await browser.close();
  }
  for (const r of rows) {
    console.log(`${r.lang} ${r.width}px dpr ${r.dpr}: ${r.count} images, ${r.total} bytes ` +
      `(${(r.total / 1e6).toFixed(2)} MB)`);
    for (const p of r.photos) console.log(`    ${p}`);
  }
});
