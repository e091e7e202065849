// The browser sender's own logic (tools/web/sender.html), run under node
// without a DOM: the page's logic block is read out of the file and loaded on
// its own, so this also checks that it touches no browser object.
//   node --test tests/unit/sender_page.test.mjs
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";

const page = readFileSync(new URL("../../tools/web/sender.html", import.meta.url), "utf8");
const block = /<script id="sender-logic">([\s\S]*?)<\/script>/.exec(page);
assert.ok(block, "the page has no <script id=\"sender-logic\"> block");
const L = new Function(`${block[1]}\nreturn SenderLogic;`)();

test("a frame's Base64 text is the data: URL's text alone", () => {
  const jpeg = Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0xfb, 0xff]).toString("base64");
  const cases = [
    ["data:image/jpeg;base64," + jpeg, jpeg],
    ["data:image/png;base64,iVBORw0KGgo=", "iVBORw0KGgo="],  // a browser without a JPEG encoder
    ["data:,", null],                                         // a canvas of no size
    ["data:image/jpeg," + jpeg, null],
    ["data:text/plain;base64,aGk=", null],
    ["image/jpeg;base64," + jpeg, null],
  ];
  for (const [url, text] of cases) assert.equal(L.base64OfDataUrl(url), text, url);
});

test("the messages are the ones the receiver scans for", () => {
  assert.equal(L.frameMessage("/9j/4AA="), '{"type":"frame","image":"/9j/4AA="}');
  assert.ok(L.PAIR_REQUEST.includes('"type":"pair"'));
  assert.doesNotThrow(() => JSON.parse(L.PAIR_REQUEST));
  const replies = [
    ['{"type":"paired","data":{"sessionId":"ov-win-100"}}', true],
    [L.PAIR_REQUEST, false],
    ['{"type": "paired"}', false],
    [new ArrayBuffer(4), false],
  ];
  for (const [reply, paired] of replies) assert.equal(L.isPairedReply(reply), paired, String(reply));
});

test("frames are scaled down to the largest side, keeping their shape, never up", () => {
  const cases = [
    // name, source, largest, sent
    ["smaller than the limit", [1280, 720], 1920, [1280, 720]],
    ["exactly the limit", [1920, 1080], 1920, [1920, 1080]],
    ["wide screen", [2560, 1440], 1920, [1920, 1080]],
    ["tall window", [1000, 3000], 1500, [500, 1500]],
    ["odd sizes round", [1366, 768], 1000, [1000, 562]],
    ["a sliver keeps a pixel", [4000, 1], 100, [100, 1]],
  ];
  for (const [name, [w, h], largest, [ew, eh]] of cases) {
    assert.deepEqual(L.scaledSize(w, h, largest), { width: ew, height: eh }, name);
  }
});

test("receiver addresses", () => {
  const cases = [
    ["127.0.0.1:9595", "ws://127.0.0.1:9595/"],
    ["  192.168.1.20  ", "ws://192.168.1.20:9595/"],
    ["ws://pc.local:9000/", "ws://pc.local:9000/"],
    ["[fe80::1]:9595", "ws://[fe80::1]:9595/"],
    ["[::1]", "ws://[::1]:9595/"],
    ["", null],
    ["127.0.0.1:0", null],
    ["127.0.0.1:65536", null],
    ["127.0.0.1:95a", null],
    ["http://127.0.0.1:9595", null],
    ["host/path", null],
    ["a b", null],
  ];
  for (const [text, url] of cases) {
    const parsed = L.parseReceiver(text);
    assert.equal(parsed && parsed.url, url, JSON.stringify(text));
  }
});

test("reconnects wait 1, 2, 4 and 8 s, then 10 s each", () => {
  assert.deepEqual([0, 1, 2, 3, 4, 5, 50].map(L.retryDelaySeconds), [1, 2, 4, 8, 10, 10, 10]);
});

test("query parameters fill the fields, and a bad value is reported in the words a typed one gets", () => {
  const P = L.PROBLEMS;
  const cases = [
    // search, fields filled, problems
    ["?receiver=127.0.0.1:9595&source=test&fps=30&autostart=1",
      { receiver: "127.0.0.1:9595", source: "test", fps: 30 }, []],
    ["?largest=1280&quality=50&source=screen", { largest: 1280, quality: 50, source: "screen" }, []],
    ["", {}, []],
    ["?receiver=%20192.168.1.20%20", { receiver: "192.168.1.20" }, []],
    // A bad address fills its field all the same, so Start says it again.
    ["?receiver=no%20such&autostart=1", { receiver: "no such" }, [P.receiver]],
    ["?receiver=", { receiver: "" }, [P.receiver]],
    ["?receiver=127.0.0.1:95950", { receiver: "127.0.0.1:95950" }, [P.receiver]],
    ["?source=camera&fps=0&largest=12.5&quality=101", {}, [P.source, P.largest, P.quality, P.fps]],
    ["?fps=&largest=abc&quality=1", { quality: 1 }, [P.largest, P.fps]],
    // The browser's own 0-to-1 scale is not this page's.
    ["?quality=0.75", {}, [P.quality]],
    ["?unknown=1&receiver=pc.local", { receiver: "pc.local" }, []],
  ];
  for (const [search, fields, problems] of cases) {
    const query = L.parseQuery(search);
    assert.deepEqual({ ...query.fields }, fields, search);
    assert.deepEqual([...query.problems], problems, search);
  }
  // What Start says of a typed value is what the address gets.
  for (const [name, text] of [["quality", "0.75"], ["largest", "8193"], ["fps", "x"]]) {
    assert.equal(L.readNumber(name, text), null, `${name}=${text}`);
    assert.deepEqual([...L.parseQuery(`?${name}=${text}`).problems], [P[name]], `${name}=${text}`);
  }
  assert.equal(L.parseReceiver("no such"), null);
});

test("autostart only with autostart=1", () => {
  const cases = [["?autostart=1", true], ["?autostart=yes", false], ["?autostart=0", false], ["", false]];
  for (const [search, autostart] of cases) assert.equal(L.parseQuery(search).autostart, autostart, search);
});

test("the retry note counts down whole seconds", () => {
  const cases = [[4000, "in 4 s"], [3999, "in 4 s"], [3000, "in 3 s"], [2001, "in 3 s"], [1000, "in 1 s"],
                 [1, "in 1 s"], [0, "in 1 s"], [-20, "in 1 s"]];
  for (const [ms, said] of cases) assert.equal(L.retryNote("the connection dropped", ms),
                                               "the connection dropped; trying again " + said, String(ms));
});

test("in-flight accounting keeps at most two frames on a slow link and keeps it busy", () => {
  // A page offered 120 frames a second (a tick each) on a link that passes one
  // frame every 12 ticks (10 a second), answering its pair request when it has.
  const flight = L.createFlight(L.MAX_UNANSWERED);
  const onLink = [];
  let sent = 0, passed = 0, idleTicks = 0;
  for (let tick = 0; tick < 1200; tick++) {
    if (tick % 12 === 0 && onLink.length) {
      onLink.shift();
      passed += 1;
      flight.answered();
    }
    if (flight.canSend()) {
      flight.sent();
      onLink.push(tick);
      sent += 1;
    }
    if (onLink.length === 0) idleTicks += 1;
    assert.ok(onLink.length <= L.MAX_IN_FLIGHT, `tick ${tick}: ${onLink.length} frames on the link`);
  }
  assert.equal(L.MAX_IN_FLIGHT, 2);
  assert.equal(flight.most, L.MAX_IN_FLIGHT);
  assert.ok(passed >= 99, `the link passed ${passed} frames in 100 periods`);
  assert.equal(idleTicks, 0, "the link never waited for a frame");
  assert.equal(sent - passed, flight.unanswered);

  // A reply the page did not ask for (a receiver answering twice) never lets
  // more frames out than replies allow.
  const extra = L.createFlight(L.MAX_UNANSWERED);
  extra.answered();
  for (let i = 0; i < L.MAX_IN_FLIGHT; i++) extra.sent();
  assert.equal(extra.canSend(), false);
});

test("the frame counter's marker: base-8 digits low first and the check digit bench/live reads", () => {
  const cases = [
    [0, [0, 0, 0, 0, 0, 3]],
    [1, [1, 0, 0, 0, 0, 4]],
    [8, [0, 1, 0, 0, 0, 4]],
    [0o54321, [1, 2, 3, 4, 5, (3 + 15) & 7]],
    [0o77777, [7, 7, 7, 7, 7, (3 + 35) & 7]],
    [0o100000, [0, 0, 0, 0, 0, 3]],  // wraps like the benchmark's 15-bit sequence
  ];
  for (const [seq, codes] of cases) assert.deepEqual([...L.markerCodes(seq)], codes, `seq ${seq}`);
  assert.deepEqual([1920, 1280, 640, 100].map(L.markerBlockSide), [96, 64, 32, 16]);
});
