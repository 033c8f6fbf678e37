// Audits of the three pages, outside the default list because they are slow
// (about a minute): Lighthouse (accessibility, best practices, SEO and the
// layout shift of its desktop load) and axe-core (WCAG 2.1 A and AA and best
// practices) at a wide and a narrow width. Each prints its figures as test
// diagnostics and fails below its target.
//
//   tests/browser/run audit.test.mjs
//
// The visitor is online: the font service answers with the real families
// (fonts.mjs), the status probes with an empty answer and the video host with
// a small picture. The loopback server itself is plain HTTP, which Lighthouse
// would mark down as a page not served over HTTPS; that audit is left out.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import * as chrome_launcher from 'chrome-launcher';
import lighthouse from 'lighthouse';
import puppeteer from 'puppeteer-core';
import { BASE_URL, launch_browser, new_context, open_page, fonts_settled } from './support.mjs';
import { serve_font_request } from './fonts.mjs';

const require = createRequire(import.meta.url);
const AXE_SOURCE = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

const PAGES = [
  { lang: 'en', path: '/' },
  { lang: 'fr', path: '/?lang=fr' },
  { lang: 'ar', path: '/?lang=ar' },
];
const PIXEL = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==',
  'base64');

describe('axe-core', () => {
  let browser;
  before(async () => { browser = await launch_browser(); });
  after(async () => { await browser?.close(); });

  for (const { lang, path } of PAGES) {
    for (const width of [1440, 390]) {
      test(`${lang} at ${width}px: no serious or critical violation`, async (t) => {
        const context = await new_context(browser, { viewport: { width, height: 900 } });
        try {
          await context.addInitScript(() => { try { localStorage.setItem('velmora_booted', 'v6'); } catch {} });
          const page = await open_page(context, path);
          await fonts_settled(page);
          await page.waitForFunction(() => !document.querySelector('#hero-h1 .key, #hero-h1 .caret'));
          // The entrance animations start from transparent text.
          await page.evaluate(() => Promise.all(document.getAnimations()
            .filter((a) => Number.isFinite(a.effect?.getComputedTiming().endTime)).map((a) => a.finished)));
          await page.evaluate(AXE_SOURCE);
          const result = await page.evaluate(() => window.axe.run(document, {
            runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'] },
          }));
          const lines = result.violations.map((v) =>
            `${v.impact} ${v.id} (${v.nodes.length}): ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(', ')}`);
          for (const line of lines) t.diagnostic(line);
          const grave = result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
          t.diagnostic(`axe ${lang} ${width}px: ${grave.length} serious or critical, ${result.violations.length} in all`);
          assert.deepEqual(grave.map((v) => v.id), []);
        } finally {
          await context.close();
        }
      });
    }
  }
});

describe('Lighthouse', () => {
  let chrome;
  let browser;
  before(async () => {
    chrome = await chrome_launcher.launch({
      chromePath: process.env.VELMORA_CHROMIUM || '/usr/bin/chromium',
      chromeFlags: ['--headless=new', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
    browser = await puppeteer.connect({ browserURL: `http://127.0.0.1:${chrome.port}` });
  });
  after(async () => {
    await browser?.disconnect();
    await chrome?.kill();
  });

  for (const { lang, path } of PAGES) {
    test(`${lang}: accessibility, best practices and SEO 100, layout shift below 0.05`, async (t) => {
      const page = await browser.newPage();
      try {
        await page.setRequestInterception(true);
        page.on('request', (request) => {
          const url = new URL(request.url());
          if (url.hostname === '127.0.0.1' || request.isInterceptResolutionHandled()) return request.continue();
          // The font answer is written for playwright's route; adapt it.
          const route = {
            request: () => ({ url: () => request.url() }),
            fulfill: ({ status, contentType, headers, body }) => request.respond({ status, contentType, headers, body }),
          };
          if (serve_font_request(route)) return undefined;
          if (request.resourceType() === 'image') return request.respond({ status: 200, contentType: 'image/png', body: PIXEL });
          return request.respond({ status: 204, body: '' });
        });
        const { lhr } = await lighthouse(BASE_URL + path, {
          output: 'json',
          logLevel: 'error',
          onlyCategories: ['performance', 'accessibility', 'best-practices', 'seo'],
          formFactor: 'desktop',
          screenEmulation: { mobile: false, width: 1440, height: 900, deviceScaleFactor: 1, disabled: false },
          throttlingMethod: 'provided',
          skipAudits: ['is-on-https', 'redirects-http'],
        }, undefined, page);
        const score = (id) => Math.round(lhr.categories[id].score * 100);
        const cls = lhr.audits['cumulative-layout-shift'].numericValue;
        const scores = {
          accessibility: score('accessibility'), 'best-practices': score('best-practices'), seo: score('seo'),
        };
        t.diagnostic(`lighthouse ${lhr.lighthouseVersion} ${lang}: accessibility ${scores.accessibility}, ` +
          `best practices ${scores['best-practices']}, SEO ${scores.seo}, performance ${score('performance')}, CLS ${cls.toFixed(3)}`);
        for (const [id, category] of Object.entries(lhr.categories)) {
          if (id === 'performance') continue;
          for (const ref of category.auditRefs) {
            const audit = lhr.audits[ref.id];
            if (ref.weight > 0 && audit.score !== null && audit.score < 1) t.diagnostic(`  ${id}: ${ref.id} ${audit.title}`);
          }
        }
        assert.deepEqual(scores, { accessibility: 100, 'best-practices': 100, seo: 100 });
        assert.ok(cls < 0.05, `CLS ${cls}`);
      } finally {
        await page.close();
      }
    });
  }
});
