// The page's icons: inline SVG on a 24 by 24 grid, drawn in the colour of the
// surrounding text, as templates the views put in place.
import { html } from 'lit-html';

// Each icon is one path: a list of cards parses less markup than with one SVG element per
// shape, and subpaths draw exactly as separate shapes would.

// A circle as two half arcs.
const circle = (cx, cy, r) => `M${cx - r} ${cy}a${r} ${r} 0 1 0 ${2 * r} 0a${r} ${r} 0 1 0 ${-2 * r} 0z`;

const kStar = 'M12 3 14.41 9.28 21.13 9.63 15.9 13.87 17.64 20.37 12 16.7 6.36 20.37 8.1 13.87 2.87 9.63 9.59 9.28z';
// A rounded square of 12 at (8.5, 8.5), corner radius 2.5, over the outline of the one behind it.
const kCopyShape =
  'M11 8.5h7a2.5 2.5 0 0 1 2.5 2.5v7a2.5 2.5 0 0 1-2.5 2.5h-7A2.5 2.5 0 0 1 8.5 18v-7A2.5 2.5 0 0 1 11 8.5z' +
  'M15.5 8.5V6A2.5 2.5 0 0 0 13 3.5H6A2.5 2.5 0 0 0 3.5 6v7A2.5 2.5 0 0 0 6 15.5h2.5';
const kTray = 'M4 14.5v3A2.5 2.5 0 0 0 6.5 20h11a2.5 2.5 0 0 0 2.5-2.5v-3';

// A line icon: no fill, rounded ends and joins, the given line width.
function line(size, width, path) {
  return html`<svg class="icon" width="${size}" height="${size}" viewBox="0 0 24 24" fill="none"
    stroke="currentColor" stroke-width="${width}" stroke-linecap="round" stroke-linejoin="round"
    aria-hidden="true" focusable="false"><path d="${path}"/></svg>`;
}

// A filled icon, optionally with a thin outline in the same colour.
function solid(size, path, outline = 0) {
  if (outline) {
    return html`<svg class="icon" width="${size}" height="${size}" viewBox="0 0 24 24" fill="currentColor"
      stroke="currentColor" stroke-width="${outline}" stroke-linejoin="round"
      aria-hidden="true" focusable="false"><path d="${path}"/></svg>`;
  }
  return html`<svg class="icon" width="${size}" height="${size}" viewBox="0 0 24 24" fill="currentColor"
    aria-hidden="true" focusable="false"><path d="${path}"/></svg>`;
}

export const icons = Object.freeze({
  brand: line(18, 2.2, kCopyShape),
  plus: line(15, 2.4, 'M12 5v14M5 12h14'),
  download: line(14, 2.1, kTray + 'M12 4v10.5M7.5 10 12 14.5 16.5 10'),
  upload: line(14, 2.1, kTray + 'M12 14.5V4M7.5 8.5 12 4l4.5 4.5'),
  copy: line(13, 2.2, kCopyShape),
  check: line(13, 2.6, 'M5 12.5l4.5 4.5L19 7.5'),
  starFilled: solid(15, kStar, 1.5),
  starOutline: line(15, 2, kStar),
  edit: line(14, 2.1, 'M14.5 4.5a2.12 2.12 0 0 1 3 3L8 17l-4 1 1-4zM12.5 20.5H20'),
  trash: line(
    14,
    2.1,
    'M4 7h16M9 7V5a1 1 0 0 1 1-1h4a1 1 0 0 1 1 1v2M6 7l1 12a2 2 0 0 0 2 2h6a2 2 0 0 0 2-2l1-12M10 11v6M14 11v6',
  ),
  search: line(14, 2.1, circle(10.5, 10.5, 6.5) + 'M20 20l-4.8-4.8'),
  close: line(15, 2.2, 'M6 6l12 12M18 6 6 18'),
  grip: solid(14, [5.5, 12, 18.5].map((y) => circle(9, y, 1.7) + circle(15, y, 1.7)).join('')),
  up: line(12, 2.5, 'M6 15l6-6 6 6'),
  down: line(12, 2.5, 'M6 9l6 6 6-6'),
  clock: line(12, 2, circle(12, 12, 9) + 'M12 7v5l3.5 2'),
  bar: line(12, 2.2, 'M6 20v-7M12 20V5M18 20v-10'),
  settings: line(14, 2.1, 'M4 7h9M17 7h3M4 17h3M11 17h9' + circle(15, 7, 2) + circle(9, 17, 2)),
  folder: line(13, 2, 'M3.5 7A2 2 0 0 1 5.5 5h4l2 2.5h7a2 2 0 0 1 2 2V17a2 2 0 0 1-2 2h-13a2 2 0 0 1-2-2z'),
});
