// Colour contrast of the texts the window shows, measured as the accessibility
// guidelines do: every visible text inside the elements matching `rootSelector`,
// with its colour as drawn (opacity included) over the backgrounds beneath it.
// Disabled controls and the charts' own drawing (SVG) are exempt. Answers the
// texts below `minimum` and how many were measured.
export function measureContrast(driver, rootSelector, minimum = 4.5) {
  return driver.executeScript(`
    const [rootSelector, minimum] = arguments;
    const rgba = (text) => {
      const m = /rgba?\\(([^)]+)\\)/.exec(text);
      if (!m) throw new Error('colour ' + text);
      const p = m[1].split(/[\\s,\\/]+/).filter(Boolean).map(Number);
      return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
    };
    const over = (top, below) => [0, 1, 2].map((i) => top[i] * top[3] + below[i] * (1 - top[3])).concat(1);
    const lum = (c) => {
      const ch = c.slice(0, 3).map((v) => { v /= 255; return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; });
      return 0.2126 * ch[0] + 0.7152 * ch[1] + 0.0722 * ch[2];
    };
    const ratio = (a, b) => { const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05); };
    const low = [];
    let measured = 0;
    for (const root of document.querySelectorAll(rootSelector)) {
      for (const el of root.querySelectorAll('*')) {
        if (el instanceof SVGElement) continue;
        const own = [...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim() !== '');
        if (!own || el.getClientRects().length === 0 || getComputedStyle(el).visibility !== 'visible') continue;
        if (el.closest(':disabled, [aria-disabled=true], .is-disabled')) continue;
        const chain = [];
        for (let e = el; e; e = e.parentElement) chain.unshift(e);
        let bg = [255, 255, 255, 1];
        let bgIndex = 0;
        chain.forEach((e, i) => {
          const c = rgba(getComputedStyle(e).backgroundColor);
          if (c[3] > 0) { bg = over(c, bg); bgIndex = i; }
        });
        let alpha = 1;
        for (let i = chain.length - 1; i > bgIndex; i--) alpha *= Number(getComputedStyle(chain[i]).opacity);
        const fg = rgba(getComputedStyle(el).color);
        fg[3] *= alpha;
        const r = ratio(over(fg, bg), bg);
        measured++;
        if (r < minimum) low.push([el.textContent.trim().slice(0, 40), Number(r.toFixed(2))]);
      }
    }
    return { low, measured };`, rootSelector, minimum);
}
