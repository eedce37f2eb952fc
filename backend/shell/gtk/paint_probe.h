// The start-up probe of the window benchmark (bench/), shared by the program
// (under TARNWICK_PAINT_PROBE=1) and the bench's bare window, so both report
// the same moment the same way.
//
// At the page's first contentful paint the script posts to the "paintProbe"
// message handler a JSON record of where the page's start went, in
// milliseconds: "origin" (the page's time origin, Unix time), "fcp" (the
// paint), "interactive" (the document parsed), "ready" (its deferred and
// module scripts run) and the page's own performance marks by name ("marks";
// the program's page marks where its scripts have been evaluated and where its
// first screen has been rendered). The window logs it as "first paint <record>".
// A page whose first paint comes before its start script has run (a
// prerendered first screen) marks "shown" later, once the live page is there;
// the script then posts a second record with the marks by then, which the
// window logs as "page marks <record>".
#pragma once

namespace tarnwick::gtk {

inline constexpr const char* kPaintProbeHandler = "paintProbe";

inline constexpr const char* kPaintProbeScript = R"JS(
const pageMarks = () => {
  const marks = {};
  for (const mark of performance.getEntriesByType('mark')) marks[mark.name] = mark.startTime;
  return marks;
};
new PerformanceObserver((list, observer) => {
  const paint = list.getEntriesByName('first-contentful-paint')[0];
  if (!paint) return;
  observer.disconnect();
  const nav = performance.getEntriesByType('navigation')[0] || {};
  window.webkit.messageHandlers.paintProbe.postMessage(JSON.stringify({
    origin: performance.timeOrigin,
    fcp: paint.startTime,
    interactive: nav.domInteractive || 0,
    ready: nav.domContentLoadedEventEnd || 0,
    marks: pageMarks(),
  }));
  if (performance.getEntriesByName('shown').length) return;
  new PerformanceObserver((marks, shown) => {
    if (!marks.getEntriesByName('shown').length) return;
    shown.disconnect();
    window.webkit.messageHandlers.paintProbe.postMessage(JSON.stringify({ marks: pageMarks() }));
  }).observe({ type: 'mark' });
}).observe({ type: 'paint', buffered: true });
)JS";

}  // namespace tarnwick::gtk
