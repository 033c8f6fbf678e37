// The page's four web-font families, served to the test browser from npm's
// packages in place of the font service, so that measured widths are the
// ones visitors see. The page asks the service's stylesheet origin for one
// sheet; this answers it with @font-face rules whose files live under a
// made-up path of the font-file origin, answered from node_modules.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';

export const FONT_CSS_HOST = 'fonts.googleapis.com';
export const FONT_FILE_HOST = 'fonts.gstatic.com';
const FILE_PREFIX = '/velmora-test-fonts/';

const require = createRequire(import.meta.url);
const package_dir = (name) => path.dirname(require.resolve(`${name}/package.json`));

// What the page's stylesheet link asks for: Fraunces with the optical-size
// axis, upright and italic; Inter 300-600; Cairo 300-800; JetBrains Mono
// 400-600. The variable Fraunces package calls its family "Fraunces
// Variable"; the page names it "Fraunces".
const SHEETS = [
  { pkg: '@fontsource-variable/fraunces', files: ['opsz.css', 'opsz-italic.css'], rename: ['Fraunces Variable', 'Fraunces'] },
  { pkg: '@fontsource/inter', files: ['300.css', '400.css', '500.css', '600.css'] },
  { pkg: '@fontsource/cairo', files: ['300.css', '400.css', '500.css', '600.css', '700.css', '800.css'] },
  { pkg: '@fontsource/jetbrains-mono', files: ['400.css', '500.css', '600.css'] },
];

let sheet = null;
const files = new Map();  // served path -> absolute file name

function build_sheet() {
  const parts = [];
  for (const { pkg, files: names, rename } of SHEETS) {
    const dir = package_dir(pkg);
    const slug = pkg.replace(/[@/]/g, '_');
    for (const name of names) {
      let css = readFileSync(path.join(dir, name), 'utf8');
      if (rename) css = css.split(`'${rename[0]}'`).join(`'${rename[1]}'`);
      // Only the woff2 form, as a current browser gets from the service.
      css = css.replace(/src: url\(\.\/files\/([^)]+\.woff2)\)[^;]*;/g, (_, file) => {
        const served = `${FILE_PREFIX}${slug}/${file}`;
        files.set(served, path.join(dir, 'files', file));
        return `src: url(https://${FONT_FILE_HOST}${served}) format('woff2');`;
      });
      parts.push(css);
    }
  }
  return parts.join('\n');
}

// Answers a request to the font service, or returns false for any other host.
export function serve_font_request(route) {
  const url = new URL(route.request().url());
  if (url.hostname === FONT_CSS_HOST && url.pathname === '/css2') {
    if (sheet === null) sheet = build_sheet();
    route.fulfill({
      status: 200,
      contentType: 'text/css; charset=utf-8',
      headers: { 'access-control-allow-origin': '*' },
      body: sheet,
    });
    return true;
  }
  if (url.hostname === FONT_FILE_HOST && files.has(url.pathname)) {
    route.fulfill({
      status: 200,
      contentType: 'font/woff2',
      headers: { 'access-control-allow-origin': '*', 'cache-control': 'max-age=31536000' },
      body: readFileSync(files.get(url.pathname)),
    });
    return true;
  }
  return false;
}
