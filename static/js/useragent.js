// A short label of a client's User-Agent ("Firefox on Linux") for the list of devices; the server
// keeps the text itself, which the list shows beside it.

// The first that matches names it: Edge and Opera say "Chrome" too, Chrome says "Safari", Android
// says "Linux", and iOS says "Mac OS X".
const BROWSERS = [
  [/\bEdg(e|A|iOS)?\//, "Edge"],
  [/\bOPR\/|\bOpera\b/, "Opera"],
  [/\bFirefox\/|\bFxiOS\//, "Firefox"],
  [/Chrome\/|\bCriOS\/|\bChromium\//, "Chrome"],
  [/\bSafari\//, "Safari"],
];
const SYSTEMS = [
  [/\bWindows\b/, "Windows"],
  [/\bAndroid\b/, "Android"],
  [/\b(iPhone|iPad|iPod)\b/, "iOS"],
  [/\bCrOS\b/, "ChromeOS"],
  [/\b(Macintosh|Mac OS X)\b/, "macOS"],
  [/\bLinux\b/, "Linux"],
];

function first(table, text) {
  return table.find(([pattern]) => pattern.test(text))?.[1];
}

export function clientLabel(userAgent) {
  const text = (userAgent ?? "").trim();
  const browser = first(BROWSERS, text);
  const system = first(SYSTEMS, text);
  if (browser && system) return `${browser} on ${system}`;
  return browser ?? system ?? (text || "Unknown client");
}
