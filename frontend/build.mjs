// Builds the page into the folder OUT: index.html, assets/app.js (one module) and
// assets/app.css. Each CMake tree builds its own copy (BUILD/page) and embeds that one.
// The policy in csp.txt is what the native servers send as a header; the page's
// meta tag must say exactly the same, so the build refuses a mismatch.
//
//   node build.mjs OUT
import { mkdir, readFile, rm, writeFile } from 'node:fs/promises';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

export async function readCsp() {
  return (await readFile(join(here, 'csp.txt'), 'utf8')).trim();
}

export function metaCsp(html) {
  const m = html.match(/<meta http-equiv="Content-Security-Policy" content="([^"]*)">/);
  return m ? m[1] : null;
}

async function main(args) {
  if (args.length !== 1 || args[0].startsWith('-')) {
    throw new Error('usage: node build.mjs OUT (the folder to build the page into)');
  }
  const out = resolve(args[0]);
  // Imported here rather than at the top: the tests import readCsp from this file without
  // needing the bundler, and a missing bundler is said in words a person can act on.
  let build;
  try {
    ({ build } = await import('esbuild'));
  } catch (err) {
    if (err?.code !== 'ERR_MODULE_NOT_FOUND') throw err;
    throw new Error(`esbuild is not installed in ${join(here, 'node_modules')}: run \`npm ci\` in ${here} (or bash scripts/install-deps)`);
  }
  const html = await readFile(join(here, 'index.html'), 'utf8');
  const csp = await readCsp();
  if (metaCsp(html) !== csp) {
    throw new Error('index.html: the Content-Security-Policy meta tag differs from csp.txt');
  }
  // Only what this build writes is cleared: OUT is the caller's folder, and a file left from an
  // older page under assets/ would be embedded with the new one.
  await rm(join(out, 'assets'), { recursive: true, force: true });
  await rm(join(out, 'index.html'), { force: true });
  await mkdir(join(out, 'assets'), { recursive: true });
  const common = {
    bundle: true,
    // ORVASK_PAGE_UNMINIFIED=1 keeps the names, for reading a profile of the page.
    minify: !process.env.ORVASK_PAGE_UNMINIFIED,
    legalComments: 'none',
    logLevel: 'warning',
    // The oldest engines the page runs in: WebView2 94 on Windows, WebKitGTK 2.40 on Linux.
    target: ['chrome94', 'safari16'],
  };
  await build({ ...common, entryPoints: [join(here, 'src/main.js')], format: 'esm', outfile: join(out, 'assets/app.js') });
  await build({ ...common, entryPoints: [join(here, 'src/styles.css')], outfile: join(out, 'assets/app.css') });
  // Written last: its presence is what says the page is whole.
  await writeFile(join(out, 'index.html'), html);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  main(process.argv.slice(2)).catch((err) => {
    console.error(`build: ${err.message}`);
    process.exit(1);
  });
}
