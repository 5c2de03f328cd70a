// Builds the page into dist/: index.html, assets/app.js (one module) and assets/app.css.
// The policy in csp.txt is what the native servers send as a header; the page's
// meta tag must say exactly the same, so the build refuses a mismatch.
import { build } from 'esbuild';
import { mkdir, readFile, rm, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const dist = join(here, 'dist');

export async function readCsp() {
  return (await readFile(join(here, 'csp.txt'), 'utf8')).trim();
}

export function metaCsp(html) {
  const m = html.match(/<meta http-equiv="Content-Security-Policy" content="([^"]*)">/);
  return m ? m[1] : null;
}

async function main() {
  const html = await readFile(join(here, 'index.html'), 'utf8');
  const csp = await readCsp();
  if (metaCsp(html) !== csp) {
    throw new Error('index.html: the Content-Security-Policy meta tag differs from csp.txt');
  }
  await rm(dist, { recursive: true, force: true });
  await mkdir(join(dist, 'assets'), { recursive: true });
  const common = {
    bundle: true,
    // ORVASK_PAGE_UNMINIFIED=1 keeps the names, for reading a profile of the page.
    minify: !process.env.ORVASK_PAGE_UNMINIFIED,
    legalComments: 'none',
    logLevel: 'warning',
    // The oldest engines the page runs in: WebView2 94 on Windows, WebKitGTK 2.40 on Linux.
    target: ['chrome94', 'safari16'],
  };
  await build({ ...common, entryPoints: [join(here, 'src/main.js')], format: 'esm', outfile: join(dist, 'assets/app.js') });
  await build({ ...common, entryPoints: [join(here, 'src/styles.css')], outfile: join(dist, 'assets/app.css') });
  await writeFile(join(dist, 'index.html'), html);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  main().catch((err) => {
    console.error(`build: ${err.message}`);
    process.exit(1);
  });
}
