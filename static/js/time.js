// Times as the page shows them: in the reader's own locale, with the time zone they are shown in.
const TIME_FORMAT = new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "long" });

// Fills a <time> element with a moment given in seconds since 1970.
export function showTime(element, seconds) {
  const when = new Date(seconds * 1000);
  element.dateTime = when.toISOString();
  element.textContent = TIME_FORMAT.format(when);
}
