// A caller in headless Chromium (Debian's, driven by playwright-core): opens the page,
// joins as a new caller, plays to the card table and a whole round, leaves; the screen
// is read from the terminal's buffer. Prints what it saw as JSON for test_browser.py.
// Usage: node browser_call.js URL SCREENSHOT NAME PASSWORD [CHROMIUM-ARGUMENT...]
"use strict";
const path = require("path");
const { chromium } = require(path.join(__dirname, "../../web/node_modules/playwright-core"));

const DEADLINE = 60000;

async function main() {
  const [url, shot, name, password, ...extra] = process.argv.slice(2);
  const args = ["--enable-unsafe-swiftshader", ...extra];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true, args });
  const out = { prompts: [] };
  try {
    // KVL_PHONE: a phone held upright, whose answers go through the page's line field.
    const phone = !!process.env.KVL_PHONE;
    const page = await browser.newPage(phone
      ? { viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true }
      : { viewport: { width: 1000, height: 640 } });
    await page.goto(url);
    await page.waitForFunction(() => window.kvl, null, { timeout: DEADLINE });
    out.renderer = await page.evaluate(() => kvl.renderer());
    out.fontSize = await page.evaluate(() => kvl.term.options.fontSize);
    out.fontLoaded = await page.evaluate(() => document.fonts.check('16px "DejaVu Sans Mono"'));
    out.fits = await page.evaluate(() => {
      const box = kvl.term.element.querySelector(".xterm-screen").getBoundingClientRect();
      return box.width <= window.innerWidth && box.height <= window.innerHeight;
    });
    out.lineShown = await page.isVisible("#typed");
    if (process.env.KVL_PLAIN_WS) {
      // From an https page, a ws:// call that the host itself would take (its Origin allowed).
      out.plainSocket = await page.evaluate((target) => new Promise((done) => {
        let ws;
        try { ws = new WebSocket(target); } catch (e) { return done(e.name); }
        ws.onopen = () => { ws.close(); done("opened"); };
        ws.onerror = () => done("blocked");
      }), process.env.KVL_PLAIN_WS);
    }

    const screen = () => page.evaluate(() => {
      const b = kvl.term.buffer.active, rows = [];
      for (let i = 0; i < 25; ++i) {
        const line = b.getLine(b.viewportY + i);
        rows.push(line ? line.translateToString(true) : "");
      }
      return { rows, x: b.cursorX, y: b.cursorY, ended: kvl.ended() };
    });
    const waitFor = async (test, what) => {
      const end = Date.now() + DEADLINE;
      for (;;) {
        const s = await screen();
        if (test(s)) return s;
        if (Date.now() > end) throw new Error("never saw " + what + ":\n" + s.rows.join("\n"));
        await new Promise((r) => setTimeout(r, 50));
      }
    };
    // The row of the cursor up to it: a prompt ends there, whatever is drawn to its right.
    const cursorRow = (s) => s.rows[s.y].slice(0, s.x).trimEnd();
    const prompt = async (text) => waitFor((s) => cursorRow(s).endsWith(text), JSON.stringify(text));
    const answer = async (keys) => {
      const before = await screen();
      if (phone) {
        await page.fill("#typed", keys);
        await page.press("#typed", "Enter");
      } else {
        if (keys) await page.keyboard.type(keys);
        await page.keyboard.press("Enter");
      }
      // The answer is taken once its echo or the next screen shows.
      const was = JSON.stringify(before);
      await waitFor((s) => JSON.stringify(s) !== was, "the answer taken");
    };

    await prompt("Your name:");
    if (phone) {
      await answer(name);
    } else {
      // A slip mended with Backspace; an arrow key and a function key send nothing.
      await page.keyboard.type(name.slice(0, 2) + "xq");
      await page.keyboard.press("ArrowUp");
      await page.keyboard.press("F1");
      await page.keyboard.press("Backspace");
      await page.keyboard.press("Backspace");
      out.mended = cursorRow(await prompt("Your name: " + name.slice(0, 2)));
      await answer(name.slice(2));
    }
    await prompt("Join as a new caller (Y/N)?");
    await answer("Y");
    await prompt("not shown):");
    await answer(password);
    await prompt("The same password again:");
    await answer(password);

    const answers = [
      ["Press [ENTER] to continue...", () => ""],
      ["More: (Enter) or (C)ontinue, or (N)onstop?", () => ""],
      ["Enter your selection ==>", () => (out.settled ? "4" : "1")],
      ["Do you really want to quit <Y/N>?", () => "Y"],
      ["[H]igh or [L]ow.", () => "H"],
      ["Do you wish to see the scores (Y/N)?", () => "N"],
      ["[H]it, [S]tand or [Q]uit.", () => (out.settled ? "Q" : "S")],
    ];
    // A new caller's $5,000 may go in the first round: a bankruptcy settles it too.
    const settledText = /You just won|You just lost|You TIED!|got the Joker!|You are bankrupt!/;
    for (;;) {
      const s = await waitFor((s) => s.ended || answers.some(([p]) => cursorRow(s).endsWith(p)),
                              "a prompt");
      if (s.ended) break;
      const [p, keys] = answers.find(([p]) => cursorRow(s).endsWith(p));
      // The card table, the first time its boxes are drawn (not every round asks Hit/Stand).
      if (!out.table && s.rows[6].includes("\u250c\u2500\u2500\u2500\u2500\u2500\u2510")) {
        out.table = s.rows;
        await page.screenshot({ path: shot });
      }
      if (out.table && !out.settled && settledText.test(s.rows.join("\n"))) out.settled = s.rows;
      out.prompts.push(p);
      await answer(keys());
    }
    // xterm parses its writes a moment later: the line the page writes at the end shows then.
    out.last = (await waitFor((s) => s.rows.join("\n").includes("The call has ended."),
                              "the line saying the call has ended")).rows;
  } finally {
    await browser.close();
  }
  process.stdout.write(JSON.stringify(out));
}

main().catch((e) => {
  process.stderr.write(String(e && e.stack || e) + "\n");
  process.exit(1);
});
