// The player for bench/idle_cost.py, run inside the launcher's page by the driven launcher
// (tests/gui/programs/driven_launcher_main.cpp). It signs in and then either leaves the
// main screen alone (plan.plays 0) or presses Play plan.plays times on plan.mode, one
// Play after the game of the last has ended. It never polls: it reacts to changes of the
// page, so an idle launcher stays idle. Reports "VELLA-E2E {json}" console lines:
// "main" {at} once the modes are drawn, "play" {index, at, ms, marks} per started game
// (at: the click, epoch ms; ms: click to the game running; marks: the page's step marks,
// epoch ms), "toast" {text} for an error toast, "roundtrip" {ms} after the last Play when
// plan.roundTrips is set (a page call answered inline by the launcher, called back to back,
// the median of 5 batches of 20), and "finished" {}. With plan.undrawn the page is not
// drawn at all (#app hidden): the same calls and clicks, to time what the engine costs
// without its drawing.
(function () {
  "use strict";
  const plan = window.__E2E_PLAN || {};
  const plays = Number(plan.plays) || 0;
  const gap = Number(plan.gapMs) || 1000;
  const $ = (id) => document.getElementById(id);
  const report = (key, value) => console.log("VELLA-E2E " + JSON.stringify({ key: key, value: value }));
  let phase = "start";
  let index = 0;
  let clickedAt = 0;
  let observer = null;

  function epoch(t) { return performance.timeOrigin + t; }

  function marks() {
    const out = {};
    for (const m of performance.getEntriesByType("mark")) {
      if (m.name.startsWith("play:")) out[m.name.slice(5)] = Math.round(epoch(m.startTime) * 10) / 10;
    }
    return out;
  }

  function click() {
    phase = "playing";
    clickedAt = performance.now();
    $("btn-play").click();
  }

  async function roundTrips() {
    const bridge = window.__VELLA_BRIDGE__;
    const per = [];
    for (let b = 0; b < 5; b++) {
      const t0 = performance.now();
      for (let i = 0; i < 20; i++) await bridge.invoke("game_arm", {});
      per.push((performance.now() - t0) / 20);
    }
    per.sort((x, y) => x - y);
    report("roundtrip", { ms: Math.round(per[2] * 100) / 100 });
  }

  async function finish() {
    observer.disconnect();
    if (plan.roundTrips) await roundTrips();
    report("finished", {});
  }

  function onChange() {
    const screen = $("app").dataset.screen;
    if (phase === "start" && screen === "login" && plan.signIn) {
      phase = "signing-in";
      $("in-user").value = plan.signIn.username;
      $("in-pass").value = plan.signIn.password;
      $("btn-login").click();
      return;
    }
    if ((phase === "start" || phase === "signing-in") && screen === "main" &&
        document.querySelectorAll("#modes .mode").length > 0 && !$("btn-play").disabled) {
      phase = "main";
      report("main", { at: Date.now() });
      if (plays === 0) {
        observer.disconnect();
        report("finished", {});
        return;
      }
      const b = document.querySelector('#modes .mode[data-id="' + plan.mode + '"]');
      if (b && !b.classList.contains("active")) b.click();
      setTimeout(click, gap);
      return;
    }
    for (const t of document.querySelectorAll("#toasts .toast.error")) {
      if (t.dataset.seen) continue;
      t.dataset.seen = "1";
      report("toast", { text: t.textContent.trim() });
    }
    const play = $("btn-play");
    if (phase === "playing" && play.classList.contains("running")) {
      phase = "running";
      report("play", { index: index, at: Math.round(epoch(clickedAt)), ms: Math.round(performance.now() - clickedAt), marks: marks() });
    } else if (phase === "playing" && !play.classList.contains("loading") && !play.disabled && clickedAt &&
               performance.now() - clickedAt > 50) {
      phase = "failed";
      report("failed", { index: index });
      observer.disconnect();
    } else if (phase === "running" && !play.classList.contains("running")) {
      index++;
      phase = "main";
      if (index >= plays) {
        finish();
      } else {
        setTimeout(click, gap);
      }
    }
  }

  document.addEventListener("DOMContentLoaded", () => {
    if (plan.undrawn) {
      const style = document.createElement("style");
      style.textContent = "#app { display: none !important; }";
      document.head.appendChild(style);
    }
    observer = new MutationObserver(onChange);
    observer.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["class", "data-screen", "disabled"] });
    onChange();
  });
})();
