// Screenshots of the page in English and Arabic at desktop, tablet and phone
// sizes, for a person to look at, plus the one layout fault a machine can
// judge at every size: a section whose content is wider than the section.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { animations_ended, launch_browser, new_context, open_page } from './support.mjs';

const OUT_DIR = path.resolve(process.env.VELMORA_SCREENSHOT_DIR || 'build/screenshots');

const SIZES = [
  { width: 1440, height: 900 },
  { width: 800, height: 1000 },
  { width: 390, height: 844 },
];
const PAGES = [
  { lang: 'en', path: '/' },
  { lang: 'ar', path: '/?lang=ar' },
];

// The longest wait for the hero entrance (the last part ends at 2.3 s) and
// the typewriter title to end.
const SETTLE_MS = 3500;

let browser;
before(async () => {
  await mkdir(OUT_DIR, { recursive: true });
  browser = await launch_browser();
});
after(async () => { await browser?.close(); });

for (const { lang, path: page_path } of PAGES) {
  for (const size of SIZES) {
    const name = `home-${lang}-${size.width}x${size.height}`;
    test(name, async () => {
      const context = await new_context(browser, { viewport: size });
      // A returning visitor: the boot overlay is not played.
      await context.addInitScript(() => {
        try { localStorage.setItem('velmora_booted', 'v6'); } catch {}
      });
      try {
        const page = await open_page(context, page_path);
        await page.waitForFunction(() => !document.querySelector('#hero-h1 .key, #hero-h1 .caret'), null,
          { timeout: SETTLE_MS }).catch(() => {});
        await animations_ended(page, SETTLE_MS);
        // The page script removes the overlay for a returning visitor; take it
        // away here too so that the pictures show the page whatever the script
        // does (it has its own picture below).
        await page.evaluate(() => document.getElementById('boot')?.remove());
        await page.screenshot({ path: path.join(OUT_DIR, `${name}.png`) });
        // Bring lazy images in before the full-length picture.
        await page.evaluate(async () => {
          for (let y = 0; y < document.documentElement.scrollHeight; y += innerHeight) {
            window.scrollTo({ top: y, behavior: 'instant' });
            await new Promise((r) => setTimeout(r, 60));
          }
          window.scrollTo({ top: 0, behavior: 'instant' });
        });
        // A long page in software rendering: allow for a busy machine.
        await page.screenshot({ path: path.join(OUT_DIR, `${name}-full.png`), fullPage: true, timeout: 120_000 });

        const overflowing = await page.evaluate(() =>
          [...document.querySelectorAll('body > header, main > section, body > footer')]
            .filter((el) => !el.classList.contains('marquee')) // scrolls a wide track on purpose
            .filter((el) => el.scrollWidth > el.clientWidth + 1)
            .map((el) => `${el.className || el.tagName} ${el.scrollWidth}>${el.clientWidth}`),
        );
        assert.deepEqual(overflowing, [], 'sections wider than the viewport');
      } finally {
        await context.close();
      }
    });
  }
}

// The first-visit overlay, with the skip button on the reading side's end.
test('boot overlay (Arabic, 390x844)', async () => {
  const context = await new_context(browser, { viewport: { width: 390, height: 844 }, javaScriptEnabled: false });
  try {
    const page = await open_page(context, '/?lang=ar');
    await page.screenshot({ path: path.join(OUT_DIR, 'boot-ar-390x844.png') });
  } finally {
    await context.close();
  }
});
