// Small text helpers shared by every part of the page.

// Makes text safe as element content and inside a double-quoted attribute.
// The ampersand goes first so that the entities added later are not escaped again.
export function escapeHtml(text) {
  return String(text ?? '')
    .replaceAll('&', '&amp;')
    .replaceAll('<', '&lt;')
    .replaceAll('>', '&gt;')
    .replaceAll('"', '&quot;')
    .replaceAll("'", '&#39;');
}

// The text shown for a failed call: an error's message, or the value itself as text.
export function errorMessage(failure) {
  if (failure instanceof Error) return failure.message;
  return String(failure);
}
