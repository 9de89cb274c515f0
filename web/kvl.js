// The Korvalo web terminal: an 80 x 25 PC screen in xterm.js, telnet inside
// the binary frames of a WebSocket to kvlhost's /ws.
"use strict";

(function () {
  const COLS = 80, ROWS = 25;
  const FONT = '"DejaVu Sans Mono", monospace';
  // The PC's sixteen text colours, in the ANSI order.
  const PC = {
    foreground: "#aaaaaa", background: "#000000", cursor: "#aaaaaa",
    black: "#000000", red: "#aa0000", green: "#00aa00", yellow: "#aa5500",
    blue: "#0000aa", magenta: "#aa00aa", cyan: "#00aaaa", white: "#aaaaaa",
    brightBlack: "#555555", brightRed: "#ff5555", brightGreen: "#55ff55",
    brightYellow: "#ffff55", brightBlue: "#5555ff", brightMagenta: "#ff55ff",
    brightCyan: "#55ffff", brightWhite: "#ffffff",
  };
  const IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
  const ECHO = 1, SGA = 3;

  // The caller's half of telnet: agrees to the host's echo and go-ahead
  // suppression, refuses what it does not know, skips subnegotiations.
  class Telnet {
    constructor(send) {
      this.send = send;
      this.state = 0;  // 0 data, 1 after IAC, 2 after a verb, 3 in SB, 4 IAC in SB
      this.verb = 0;
      this.his = new Set();   // options the host does and we agreed to
      this.mine = new Set();  // options we do
      this.refused = new Set();
    }
    // The data bytes of what the host sent; answers go out as they are due.
    receive(bytes) {
      const out = new Uint8Array(bytes.length);
      let n = 0;
      for (const b of bytes) {
        switch (this.state) {
          case 0:
            if (b === IAC) this.state = 1; else out[n++] = b;
            break;
          case 1:
            if (b === IAC) { out[n++] = b; this.state = 0; }
            else if (b >= WILL) { this.verb = b; this.state = 2; }
            else if (b === SB) this.state = 3;
            else this.state = 0;
            break;
          case 2:
            this.answer(this.verb, b);
            this.state = 0;
            break;
          case 3:
            if (b === IAC) this.state = 4;
            break;
          case 4:
            this.state = b === SE ? 0 : 3;
            break;
        }
      }
      return out.subarray(0, n);
    }
    answer(verb, option) {
      const say = (v) => this.send(new Uint8Array([IAC, v, option]));
      if (verb === WILL) {
        if (option === ECHO || option === SGA) {
          if (!this.his.has(option)) { this.his.add(option); say(DO); }
        } else if (!this.refused.has("w" + option)) { this.refused.add("w" + option); say(DONT); }
      } else if (verb === WONT) {
        if (this.his.delete(option)) say(DONT);
      } else if (verb === DO) {
        if (option === SGA) {
          if (!this.mine.has(option)) { this.mine.add(option); say(WILL); }
        } else if (!this.refused.has("d" + option)) { this.refused.add("d" + option); say(WONT); }
      } else if (verb === DONT) {
        if (this.mine.delete(option)) say(WONT);
      }
    }
  }

  const screen = document.getElementById("screen");
  const line = document.getElementById("line");
  const typed = document.getElementById("typed");
  const encoder = new TextEncoder();
  let term, ws = null, telnet = null, ended = false, renderer = "dom";

  function sendBytes(bytes) {
    if (ws && ws.readyState === WebSocket.OPEN) ws.send(bytes);
  }

  // What a key or a typed line sends: Backspace as 8, Enter as CR LF, 255
  // doubled; escape sequences (arrows, function keys) not at all.
  function sendText(text) {
    if (text.length > 1 && text[0] === "\x1b") return;
    text = text.replace(/\x7f/g, "\b").replace(/\r\n?|\n/g, "\r\n");
    const utf8 = encoder.encode(text);
    const out = [];
    for (const b of utf8) {
      out.push(b);
      if (b === IAC) out.push(IAC);
    }
    sendBytes(new Uint8Array(out));
  }

  function connect() {
    ended = false;
    term.reset();
    const scheme = location.protocol === "https:" ? "wss:" : "ws:";
    ws = new WebSocket(scheme + "//" + location.host + "/ws");
    ws.binaryType = "arraybuffer";
    telnet = new Telnet(sendBytes);
    ws.onmessage = (e) => {
      if (typeof e.data === "string") {
        term.write("\r\n" + e.data + "\r\n");  // why the host refused the call
      } else {
        term.write(telnet.receive(new Uint8Array(e.data)));
      }
    };
    ws.onclose = () => {
      ended = true;
      ws = null;
      term.write("\x1b[0m\r\n\r\nThe call has ended.  Press Enter to call again.\r\n");
    };
  }

  // The largest whole font size at which 80 x 25 cells fit the window.
  function fit() {
    const free = { w: window.innerWidth, h: window.innerHeight - (line.hidden ? 0 : line.offsetHeight) };
    for (let pass = 0; pass < 3; ++pass) {
      const box = term.element.querySelector(".xterm-screen").getBoundingClientRect();
      if (!box.width || !box.height) return;
      const size = term.options.fontSize;
      const next = Math.max(4, Math.floor(size * Math.min(free.w / box.width, free.h / box.height)));
      if (next === size) {
        if (box.width <= free.w && box.height <= free.h) return;
        term.options.fontSize = size - 1;
      } else {
        term.options.fontSize = next;
      }
    }
  }

  async function start() {
    // xterm measures its cell with the font loaded when it opens.
    try {
      await document.fonts.load("16px " + FONT);
    } catch (e) { /* the fallback monospace font measures right too */ }
    term = new Terminal({
      cols: COLS, rows: ROWS, fontFamily: FONT, fontSize: 16, fontWeightBold: "normal",
      theme: PC, scrollback: 0, cursorStyle: "underline", drawBoldTextInBrightColors: true,
    });
    term.open(screen);
    try {
      const webgl = new WebglAddon.WebglAddon();
      webgl.onContextLoss(() => { webgl.dispose(); renderer = "dom"; });
      term.loadAddon(webgl);
      renderer = "webgl";
    } catch (e) {
      renderer = "dom";
    }
    if (window.matchMedia("(pointer: coarse)").matches) line.hidden = false;
    fit();
    window.addEventListener("resize", fit);
    term.onData((data) => {
      if (ended) {
        if (data.includes("\r")) connect();
        return;
      }
      sendText(data);
    });
    line.addEventListener("submit", (e) => {
      e.preventDefault();
      if (ended) connect(); else sendText(typed.value + "\r");
      typed.value = "";
    });
    window.kvl = { term, renderer: () => renderer, ended: () => ended };
    if (line.hidden) term.focus(); else typed.focus();
    connect();
  }

  start();
})();
