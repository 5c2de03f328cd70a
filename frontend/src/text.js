// Small text helpers shared by every part of the page.

// The text shown for a failed call: an error's message, or the value itself as text.
export function errorMessage(failure) {
  if (failure instanceof Error) return failure.message;
  return String(failure);
}
