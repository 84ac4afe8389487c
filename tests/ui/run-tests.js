"use strict";

// Browser tests of `scheduler-host ui`: the real host, the real page, the
// system's Chromium driven headless by playwright-core.
//   node run-tests.js --host BUILD/bin/scheduler-host --screenshots DIR
// Chromium is taken from $CHROMIUM, else the first chromium on PATH.

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { spawn, spawnSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const readline = require("node:readline");
const { chromium } = require("playwright-core");

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at >= 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

const HOST = path.resolve(option("--host", process.env.SCHEDULER_HOST || ""));
const SHOTS = path.resolve(option("--screenshots", path.join(os.tmpdir(), "ui-screenshots")));
// Waits for conditions are generous: the machine may be busy with builds.
const WAIT_MS = 20000;
// A change made elsewhere must show within this long (the watcher reacts
// to the database files at once; the rest is slack for a loaded machine).
const LIVE_MS = 3000;

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || "").split(path.delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch (e) { /* next */ }
    }
  }
  throw new Error("no chromium on PATH; set CHROMIUM to the browser's path");
}

// The host's time zone is fixed (UTC unless a test names another), so what
// the command line shows (host local time) is known; each browser context
// chooses its own zone.
class Host {
  constructor(dataFolder, zone) {
    this.data = dataFolder;
    this.env = { ...process.env, TZ: zone };
  }

  async start(options = []) {
    this.process = spawn(HOST, ["ui", "--data", this.data, ...options], { env: this.env, stdio: ["ignore", "pipe", "pipe"] });
    this.errors = "";
    this.process.stderr.on("data", (chunk) => { this.errors += chunk; });
    const lines = readline.createInterface({ input: this.process.stdout });
    this.url = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error("no address from the host: " + this.errors)), WAIT_MS);
      lines.once("line", (line) => { clearTimeout(timer); resolve(line); });
      this.process.once("exit", (code) => reject(new Error("host ended with " + code + ": " + this.errors)));
    });
    assert.match(this.url, /^http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64}$/);
    return this;
  }

  // Runs a command-line command on the same data folder.
  cli(args, input) {
    const result = spawnSync(HOST, ["--data", this.data, ...args], { env: this.env, input: input || "", encoding: "utf8" });
    assert.equal(result.status, 0, args.join(" ") + ": " + result.stderr);
    return result.stdout;
  }

  // Sends requests through `serve` on the same data folder; each must succeed.
  serve(requests) {
    const input = requests.map((request) => JSON.stringify(request)).join("\n") + "\n";
    const result = spawnSync(HOST, ["--data", this.data, "serve"], { env: this.env, input, encoding: "utf8", maxBuffer: 64 << 20 });
    assert.equal(result.status, 0, "serve: " + result.stderr);
    for (const line of result.stdout.split("\n").filter((text) => text.includes('"replyto"'))) {
      assert.equal(JSON.parse(line).success, "true", line);
    }
  }

  async stop() {
    if (!this.process || this.process.exitCode !== null) return;
    const ended = new Promise((resolve) => this.process.once("exit", resolve));
    this.process.kill("SIGTERM");
    const code = await ended;
    assert.equal(code, 0, "host exit: " + this.errors);
  }
}

let browser;
const hosts = [];

async function newHost(zone = "UTC") {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "scheduler-ui-"));
  const host = await new Host(folder, zone).start();
  hosts.push(host);
  return host;
}

async function openPage(host, options = {}) {
  const context = await browser.newContext({
    locale: "en-GB",
    timezoneId: options.timezoneId || "Europe/Berlin",
    colorScheme: options.colorScheme || "light",
    viewport: options.viewport || { width: 1280, height: 800 },
  });
  const page = await context.newPage();
  page.setDefaultTimeout(WAIT_MS);
  const problems = [];
  page.on("pageerror", (error) => problems.push(error.message));
  page.on("console", (message) => { if (message.type() === "error") problems.push(message.text()); });
  if (options.beforeLoad) await options.beforeLoad(page);
  await page.goto(host.url);
  await page.locator("#loading").waitFor({ state: "hidden" });
  page.problems = problems;
  return page;
}

const row = (page, name) => page.locator("#job-rows tr", { has: page.locator("td.name", { hasText: new RegExp("^" + name + "$") }) });

async function fillJobDialog(page, job) {
  const dialog = page.locator("#job-dialog");
  await dialog.waitFor({ state: "visible" });
  await page.getByLabel("Name", { exact: true }).fill(job.name);
  if (job.profile) await page.getByLabel("Scan profile").selectOption(job.profile);
  if (job.weekly) {
    await page.getByLabel("Weekly").check();
    for (const day of ["monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"]) {
      const box = page.locator("#job-day-" + day);
      if (job.weekly.includes(day)) await box.check(); else await box.uncheck();
    }
  } else {
    await page.getByLabel("Daily").check();
  }
  await page.getByLabel(/^Start time/).fill(job.time);
  await page.getByRole("button", { name: "Save" }).click();
  await dialog.waitFor({ state: "hidden" });
}

// A request creating a daily job; the host's zone is UTC, so hour and
// minute are its stored start.
function dailyJob(id, name, profile, hour, minute) {
  const time = new Date(Date.UTC(2026, 0, 1, hour, minute)).toISOString();
  return { id: String(id), command: "scheduler.createjob",
    payload: { name, scanprofile: profile, active: "true", frequency: { type: "daily", days: [], time } } };
}

// The job named name as `scheduler-host list --json` gives it, as
// [id, name, "yes"/"no", profile, schedule, local time], or null.
function listed(host, name) {
  const job = JSON.parse(host.cli(["list", "--json"])).find((j) => j.name === name);
  if (!job) return null;
  const schedule = job.schedule.type === "weekly" ? "weekly " + job.schedule.days.map((d) => d.slice(0, 3)).join(",") : "daily";
  return [job.id, job.name, job.enabled ? "yes" : "no", job.profile, schedule, job.schedule.time];
}

async function assertNoOverflow(page, what) {
  const overflow = await page.evaluate(() => {
    const width = document.documentElement.clientWidth;
    const wide = [];
    if (document.documentElement.scrollWidth > width) wide.push("page " + document.documentElement.scrollWidth);
    for (const element of document.querySelectorAll("body *")) {
      const box = element.getBoundingClientRect();
      if (box.width <= 0 || !element.checkVisibility()) continue;
      // What shows of it: an ancestor that clips its overflow (a chip's
      // long name ends in an ellipsis) hides the rest.
      let left = box.left;
      let right = box.right;
      for (let outer = element.parentElement; outer; outer = outer.parentElement) {
        if (getComputedStyle(outer).overflowX !== "visible") {
          const clip = outer.getBoundingClientRect();
          left = Math.max(left, clip.left);
          right = Math.min(right, clip.right);
        }
      }
      if (right > left && (right > width + 0.5 || left < -0.5)) {
        wide.push((element.id || element.tagName.toLowerCase() + "." + element.className) + " " + Math.round(left) + ".." + Math.round(right));
      }
    }
    return { width, wide: wide.slice(0, 5) };
  });
  assert.deepEqual(overflow.wide, [], what + ": wider than the viewport of " + overflow.width + " px");
}

// Whether the middle of what locator shows is itself on top (not under a
// dialog's backdrop nor out of the window).
async function shownOnTop(locator) {
  return locator.evaluate((element) => {
    const box = element.getBoundingClientRect();
    const x = box.left + box.width / 2;
    const y = box.top + box.height / 2;
    if (x < 0 || y < 0 || x > window.innerWidth || y > window.innerHeight) return false;
    const top = document.elementFromPoint(x, y);
    return top !== null && element.contains(top);
  });
}

// Describes the element that has the keyboard focus: its control and the
// id of its job's row.
async function focused(page) {
  return page.evaluate(() => {
    const element = document.activeElement;
    const tr = element && element.closest("tr");
    return { id: element ? element.id : "", control: element && element.dataset ? element.dataset.control || "" : "",
      job: tr && tr.dataset.id ? tr.dataset.id : "" };
  });
}

// Writes a scan profile of the given name into the host's data folder.
function addProfile(host, file, name) {
  fs.writeFileSync(path.join(host.data, "profiles", file), "[ControlCenter]\nProfileName=" + name + "\n");
}

before(async () => {
  assert.ok(fs.existsSync(HOST), "no host binary at " + HOST + " (give --host)");
  fs.mkdirSync(SHOTS, { recursive: true });
  const args = ["--disable-gpu", "--disable-background-networking", "--disable-component-update",
    "--disable-sync", "--no-first-run", "--disable-quic"];
  // Playwright starts each browser with a fresh profile of its own.
  browser = await chromium.launch({ executablePath: findChromium(), headless: true, args });
});

after(async () => {
  if (browser) await browser.close();
  for (const host of hosts) {
    await host.stop();
    fs.rmSync(host.data, { recursive: true, force: true });
  }
});

test("jobs are created, modified, toggled and deleted through the page", async () => {
  const host = await newHost();
  // A zone two hours ahead of the host's UTC all year: a zone with daylight
  // saving would make what the host stores depend on the day of the run.
  const page = await openPage(host, { timezoneId: "Africa/Johannesburg" });

  await page.getByRole("button", { name: "New scheduled scan" }).click();
  await fillJobDialog(page, { name: "Morning", profile: "Full scan", time: "08:30" });
  await page.getByRole("button", { name: "New scheduled scan" }).click();
  await fillJobDialog(page, { name: "Weekend", profile: "Quick scan", weekly: ["saturday", "sunday"], time: "21:15" });

  await row(page, "Morning").waitFor();
  await assert.doesNotReject(row(page, "Weekend").waitFor());
  assert.deepEqual(await row(page, "Morning").locator("td").evaluateAll((cells) => cells.slice(1, 4).map((c) => c.textContent)),
    ["Full scan", "Daily", "08:30"]);
  assert.deepEqual(await row(page, "Weekend").locator("td").evaluateAll((cells) => cells.slice(1, 4).map((c) => c.textContent)),
    ["Quick scan", "Weekly: Sat, Sun", "21:15"]);
  // The page sent UTC, the host stored its own local time.
  assert.deepEqual(listed(host, "Morning").slice(2), ["yes", "Full scan", "daily", "06:30"]);
  assert.deepEqual(listed(host, "Weekend").slice(2), ["yes", "Quick scan", "weekly sun,sat", "19:15"]);

  // Modify: a new name, time and schedule.
  await row(page, "Morning").getByRole("button", { name: "Edit Morning" }).click();
  // The dialog opens once the profiles are read; until then its fields
  // still hold what was typed last.
  await page.locator("#job-dialog").waitFor({ state: "visible" });
  assert.equal(await page.getByLabel("Name", { exact: true }).inputValue(), "Morning");
  assert.equal(await page.getByLabel(/^Start time/).inputValue(), "08:30");
  await fillJobDialog(page, { name: "Early", time: "06:05", weekly: ["monday", "friday"] });
  await row(page, "Early").waitFor();
  assert.equal(await row(page, "Morning").count(), 0);
  assert.deepEqual(listed(host, "Early").slice(2), ["yes", "Full scan", "weekly mon,fri", "04:05"]);

  // Toggle with the switch, by keyboard.
  const toggle = row(page, "Early").getByRole("switch");
  assert.equal(await toggle.isChecked(), true);
  await toggle.focus();
  await page.keyboard.press("Space");
  await page.locator("#job-rows tr.disabled", { hasText: "Early" }).waitFor();
  assert.equal(listed(host, "Early")[2], "no");
  assert.equal(await row(page, "Early").locator("td").nth(4).textContent(), "Disabled");

  // Delete: cancelling keeps the job, confirming removes it.
  await row(page, "Weekend").getByRole("button", { name: "Delete Weekend" }).click();
  await page.locator("#confirm-dialog").waitFor({ state: "visible" });
  await page.getByRole("button", { name: "Cancel" }).click();
  await page.locator("#confirm-dialog").waitFor({ state: "hidden" });
  assert.notEqual(listed(host, "Weekend"), null);
  await row(page, "Weekend").getByRole("button", { name: "Delete Weekend" }).click();
  await page.locator("#confirm-dialog").getByRole("button", { name: "Delete" }).click();
  await row(page, "Weekend").waitFor({ state: "detached" });
  assert.equal(listed(host, "Weekend"), null);

  // The dialog refuses a weekly scan without days, in plain words.
  await page.getByRole("button", { name: "New scheduled scan" }).click();
  await page.getByLabel("Name", { exact: true }).fill("No days");
  await page.getByLabel("Weekly").check();
  await page.getByLabel(/^Start time/).fill("10:00");
  await page.getByRole("button", { name: "Save" }).click();
  assert.equal(await page.locator("#job-error").textContent(), "Choose at least one day.");
  await page.keyboard.press("Escape");
  await page.locator("#job-dialog").waitFor({ state: "hidden" });
  assert.equal(listed(host, "No days"), null);

  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test("a password the page held that was changed elsewhere is asked for again, saying why", async () => {
  const host = await newHost();
  host.cli(["create", "--name", "Guarded", "--profile", "Quick scan", "--daily", "--time", "12:00"]);
  host.cli(["set-password", "--password-stdin"], "first pass\n");
  const page = await openPage(host);
  await row(page, "Guarded").getByRole("switch").click();
  const prompt = page.locator("#password-dialog");
  await prompt.waitFor({ state: "visible" });
  await page.getByLabel("Password", { exact: true }).fill("first pass");
  await page.getByRole("button", { name: "Continue" }).click();
  await page.locator("#job-rows tr.disabled", { hasText: "Guarded" }).waitFor();

  host.cli(["set-password", "--password-stdin"], "first pass\nsecond pass\n");
  await row(page, "Guarded").getByRole("switch").click();
  await prompt.waitFor({ state: "visible" });
  assert.equal(await page.locator("#password-error").textContent(),
    "The password this page held is no longer accepted: it may have been changed. Type the current one.");
  await page.getByLabel("Password", { exact: true }).fill("still wrong");
  await page.getByRole("button", { name: "Continue" }).click();
  await page.locator("#password-error", { hasText: "That password is wrong. Try again." }).waitFor();
  await page.getByLabel("Password", { exact: true }).fill("second pass");
  await page.getByRole("button", { name: "Continue" }).click();
  await page.locator("#job-rows tr:not(.disabled)", { hasText: "Guarded" }).waitFor();
  assert.equal(listed(host, "Guarded")[2], "yes");
  await page.context().close();
});

test("a protected change asks for the password, refuses a wrong one and goes through with the right one", async () => {
  const host = await newHost();
  host.cli(["create", "--name", "Guarded", "--profile", "Quick scan", "--daily", "--time", "12:00"]);
  host.cli(["set-password", "--password-stdin"], "s3cret pass\ns3cret pass\n");
  const page = await openPage(host);
  await row(page, "Guarded").waitFor();

  await row(page, "Guarded").getByRole("switch").click();
  const prompt = page.locator("#password-dialog");
  await prompt.waitFor({ state: "visible" });
  assert.equal(await page.locator("#password-error").isVisible(), false);
  await page.getByLabel("Password", { exact: true }).fill("wrong");
  await page.getByRole("button", { name: "Continue" }).click();
  await page.locator("#password-error").waitFor({ state: "visible" });
  assert.equal(listed(host, "Guarded")[2], "yes");
  await page.getByLabel("Password", { exact: true }).fill("s3cret pass");
  await page.getByRole("button", { name: "Continue" }).click();
  await prompt.waitFor({ state: "hidden" });
  await page.locator("#job-rows tr.disabled", { hasText: "Guarded" }).waitFor();
  assert.equal(listed(host, "Guarded")[2], "no");

  // The password is kept in the page only: no storage holds it.
  const stored = await page.evaluate(() => JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage }) + document.cookie);
  assert.ok(!stored.includes("s3cret"), stored);

  // Held in memory, it serves the next change without a prompt...
  await row(page, "Guarded").getByRole("switch").click();
  await page.locator("#job-rows tr:not(.disabled)", { hasText: "Guarded" }).waitFor();
  // ...until it is forgotten; then the prompt comes back, and cancelling
  // it reports the refusal in plain words.
  await page.getByRole("button", { name: "Forget password" }).click();
  await row(page, "Guarded").getByRole("switch").click();
  await prompt.waitFor({ state: "visible" });
  await page.getByRole("button", { name: "Cancel" }).click();
  await prompt.waitFor({ state: "hidden" });
  assert.equal(listed(host, "Guarded")[2], "yes");
  assert.equal(await row(page, "Guarded").getByRole("switch").isChecked(), true);

  // Cancelling the prompt of a change made in the dialog leaves the dialog
  // open, with the focus in it.
  await row(page, "Guarded").getByRole("button", { name: "Edit Guarded" }).click();
  await page.locator("#job-dialog").waitFor({ state: "visible" });
  await page.getByRole("button", { name: "Save" }).click();
  await prompt.waitFor({ state: "visible" });
  await page.keyboard.press("Escape");
  await prompt.waitFor({ state: "hidden" });
  assert.equal(await page.locator("#job-dialog").isVisible(), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), "job-save");
  await page.keyboard.press("Escape");
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test("a failure reply is shown by its meaning with its error text", async () => {
  const host = await newHost();
  host.cli(["create", "--name", "Doomed", "--profile", "Quick scan", "--daily", "--time", "12:00"]);
  // The modification reaches the host naming a job it does not hold, and
  // fails (a job deleted elsewhere, the page not yet told).
  const page = await openPage(host, {
    beforeLoad: (p) => p.routeWebSocket(/\/bus/, (ws) => {
      const server = ws.connectToServer();
      ws.onMessage((message) => {
        const request = JSON.parse(message);
        if (request.command === "scheduler.modifyjob") request.payload.id = "no-such-job";
        server.send(JSON.stringify(request));
      });
    }),
  });
  await row(page, "Doomed").getByRole("button", { name: "Edit Doomed" }).click();
  await page.locator("#job-dialog").waitFor({ state: "visible" });
  await page.getByRole("button", { name: "Save" }).click();
  // Told in the dialog, which stays open and would hide the page's notice.
  const error = page.locator("#job-error");
  await error.waitFor({ state: "visible" });
  assert.equal(await error.textContent(), "The scheduled scan could not be saved. (Cannot modify job)");
  assert.equal(await page.locator("#job-dialog").isVisible(), true);
  assert.equal(await shownOnTop(error), true, "the failure is covered");
  await page.context().close();
});

test("a job whose profile is gone is not given another profile by an edit that does not choose one", async () => {
  const host = await newHost();
  host.cli(["create", "--name", "Orphan", "--profile", "Full scan", "--daily", "--time", "09:00"]);
  const profilesFolder = path.join(host.data, "profiles");
  const fullScan = fs.readdirSync(profilesFolder)
    .find((file) => fs.readFileSync(path.join(profilesFolder, file), "utf8").includes("ProfileName=Full scan"));
  fs.rmSync(path.join(profilesFolder, fullScan));
  assert.equal(listed(host, "Orphan")[3], "");

  const page = await openPage(host);
  await row(page, "Orphan").getByRole("button", { name: "Edit Orphan" }).click();
  await page.locator("#job-dialog").waitFor({ state: "visible" });
  assert.equal(await page.getByLabel("Scan profile").inputValue(), "");
  await page.getByLabel("Name", { exact: true }).fill("Orphan renamed");
  await page.getByRole("button", { name: "Save" }).click();
  assert.equal(await page.locator("#job-error").textContent(), "Choose a scan profile.");
  assert.equal(listed(host, "Orphan renamed"), null);

  // Choosing one saves it.
  await page.getByLabel("Scan profile").selectOption("Quick scan");
  await page.getByRole("button", { name: "Save" }).click();
  await row(page, "Orphan renamed").waitFor();
  assert.equal(listed(host, "Orphan renamed")[3], "Quick scan");
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test("a job created with the command line appears on the open page without a reload", async () => {
  const host = await newHost();
  const page = await openPage(host);
  const second = await openPage(host);
  await page.evaluate(() => { window.notReloaded = true; });
  host.cli(["create", "--name", "From the shell", "--profile", "Full scan", "--weekly", "tue,thu", "--time", "07:00"]);
  const created = Date.now();
  await row(page, "From the shell").waitFor({ timeout: LIVE_MS });
  await row(second, "From the shell").waitFor({ timeout: LIVE_MS });
  console.log("# a change made elsewhere showed after " + (Date.now() - created) + " ms");
  assert.equal(await page.evaluate(() => window.notReloaded), true);
  assert.equal(await row(page, "From the shell").locator("td").nth(2).textContent(), "Weekly: Tue, Thu");
  await page.context().close();
  await second.context().close();
});

test("the week view places a job at its local start in the browser's time zone", async () => {
  const host = await newHost();
  // 06:45 host time, which is UTC.
  host.cli(["create", "--name", "Dawn", "--profile", "Quick scan", "--daily", "--time", "06:45"]);
  host.cli(["create", "--name", "Off", "--profile", "Quick scan", "--daily", "--time", "06:45", "--disabled"]);
  // Zones without daylight saving, one ahead of UTC and one behind (where
  // the start falls on the evening before): a zone that changes its clocks
  // would move the start by an hour on the days of the change.
  const zones = [
    { timezoneId: "Asia/Tokyo", hour: 15, start: "15:45" },
    { timezoneId: "America/Phoenix", hour: 23, start: "23:45" },
  ];
  for (const { timezoneId, hour, start } of zones) {
    const page = await openPage(host, { timezoneId });
    assert.equal(await row(page, "Dawn").locator("td").nth(3).textContent(), start, timezoneId);
    await page.getByRole("tab", { name: "Week" }).click();
    const chips = page.locator(".week-slot .chip:not(.chip-disabled)", { hasText: "Dawn" });
    assert.equal(await chips.count(), 7, timezoneId);
    const hours = await chips.evaluateAll((all) => all.map((chip) => chip.parentElement.dataset.hour));
    assert.deepEqual(new Set(hours), new Set([String(hour)]), timezoneId);
    assert.equal(await page.locator(".week-slot .chip-disabled", { hasText: "Off" }).count(), 7);
    assert.equal(await page.locator("#zone").textContent(), timezoneId);
    await page.context().close();
  }
});

test("in the browser's accessibility tree the week is a grid of rows: the day heads, then each hour with its header and its seven days", async () => {
  const host = await newHost();
  host.cli(["create", "--name", "Dawn", "--profile", "Quick scan", "--daily", "--time", "06:45"]);
  const page = await openPage(host, { timezoneId: "UTC" });
  await page.getByRole("tab", { name: "Week" }).click();
  const cdp = await page.context().newCDPSession(page);
  const { nodes } = await cdp.send("Accessibility.getFullAXTree");
  const byId = new Map(nodes.map((node) => [node.nodeId, node]));
  const role = (node) => node.role && node.role.value;
  const grid = nodes.find((node) => role(node) === "grid");
  assert.ok(grid, "no grid");
  // Generic containers without a role of their own are skipped, as a
  // screen reader skips them.
  const children = (node) => (node.childIds || []).map((id) => byId.get(id)).filter(Boolean)
    .flatMap((child) => (["generic", "none"].includes(role(child)) || child.ignored ? children(child) : [child]));
  const rows = children(grid);
  assert.deepEqual(rows.map(role), Array(25).fill("row"));
  assert.deepEqual(children(rows[0]).map(role), Array(8).fill("columnheader"));
  const dawnRow = rows[7];
  assert.deepEqual(children(dawnRow).map(role), ["rowheader"].concat(Array(7).fill("gridcell")));
  assert.match(children(dawnRow)[1].name.value, /^Dawn, /);
  await page.context().close();
});

test("a host in another time zone: its starts on the browser's days and hours, its clock change included, and a start given on the page", async () => {
  // The host in Berlin, at +01:00 until its clocks go forward on Sunday 29
  // March 2026 (+02:00); the browser in Tokyo (+09:00, no clock changes),
  // where it is Wednesday 25 March, noon.
  const host = await newHost("Europe/Berlin");
  host.cli(["create", "--name", "Morning", "--profile", "Quick scan", "--daily", "--time", "08:30"]);
  host.cli(["create", "--name", "Late", "--profile", "Quick scan", "--weekly", "mon", "--time", "23:30"]);
  const page = await openPage(host, { timezoneId: "Asia/Tokyo",
    beforeLoad: (p) => p.clock.install({ time: new Date("2026-03-25T12:00:00+09:00") }) });
  // The list gives the start as the host lists it, on its today (in
  // winter, +01:00): Monday 23:30 there is Tuesday 07:30 here.
  const cells = async (name) => (await row(page, name).locator("td").allTextContents()).slice(2, 5);
  assert.match(await page.locator("#list-zone").textContent(),
    /^Times are in your time zone \(Asia\/Tokyo\)\. The host runs them by its own clock \((CET, )?UTC\+01:00 now\)/);
  assert.deepEqual(await cells("Morning"), ["Daily", "16:30", "Wed 25 Mar, 16:30"]);
  assert.deepEqual(await cells("Late"), ["Weekly: Tue", "07:30", "Tue 31 Mar, 06:30"]);
  await page.screenshot({ path: path.join(SHOTS, "list-host-elsewhere-1280.png"), fullPage: true });

  await page.getByRole("tab", { name: "Week" }).click();
  // Column (0 is today) and time of each of a job's chips, by column.
  const placed = async (name) => page.locator(".week-slot .chip", { hasText: name }).evaluateAll((all) =>
    all.map((chip) => chip.dataset.column + " " + chip.querySelector(".chip-time").textContent).sort());
  // From Sunday, 08:30 in Berlin is 15:30 here.
  assert.deepEqual(await placed("Morning"), ["0 16:30", "1 16:30", "2 16:30", "3 16:30", "4 15:30", "5 15:30", "6 15:30"]);
  // Monday 30 March, 23:30 in Berlin: Tuesday 06:30 here. Monday the 23rd's
  // start fell on Tuesday the 24th here, before the week.
  assert.deepEqual(await placed("Late"), ["6 06:30"]);
  // Windows names its zones by no abbreviation.
  assert.match(await page.locator("#host-zone").textContent(), /its own clock \((CET, )?UTC\+01:00 now\), on its own days/);
  assert.equal(await page.locator("#host-zone").isVisible(), true);

  // Wednesday 07:00 here, given today, is Tuesday 23:00 in Berlin: the host
  // runs it then.
  await page.getByRole("tab", { name: "List" }).click();
  await page.getByRole("button", { name: "New scheduled scan" }).click();
  await fillJobDialog(page, { name: "Breakfast", profile: "Full scan", weekly: ["wednesday"], time: "07:00" });
  await row(page, "Breakfast").waitFor();
  assert.deepEqual(listed(host, "Breakfast").slice(4), ["weekly tue", "23:00"]);
  assert.deepEqual((await cells("Breakfast")).slice(0, 2), ["Weekly: Wed", "07:00"]);
  await row(page, "Breakfast").getByRole("button", { name: "Edit Breakfast" }).click();
  assert.equal(await page.locator("#job-day-wednesday").isChecked(), true);
  assert.equal(await page.locator("#job-day-tuesday").isChecked(), false);
  assert.equal(await page.getByLabel(/^Start time/).inputValue(), "07:00");
  await page.getByRole("button", { name: "Cancel" }).click();
  // Tuesday 31 March 23:00 in Berlin (+02:00 by then) is Wednesday 06:00
  // here, after the week: the only start shown is today's, already past.
  await page.getByRole("tab", { name: "Week" }).click();
  assert.deepEqual(await placed("Breakfast"), ["0 07:00"]);
  assert.equal(await page.locator(".week-slot .chip-past", { hasText: "Breakfast" }).count(), 1);
  await page.screenshot({ path: path.join(SHOTS, "week-host-elsewhere-1280.png"), fullPage: true });
  // The longer lines fit a phone's width.
  await page.setViewportSize({ width: 360, height: 800 });
  await assertNoOverflow(page, "week 360, host elsewhere");
  await page.screenshot({ path: path.join(SHOTS, "week-host-elsewhere-360.png"), fullPage: true });
  await page.getByRole("tab", { name: "List" }).click();
  await assertNoOverflow(page, "list 360, host elsewhere");
  await page.getByRole("tab", { name: "Week" }).click();
  assert.deepEqual(page.problems, []);
  await page.context().close();

  // A browser in the host's own zone sees the same time of day on every
  // day, across the change, and is not told of another clock.
  const same = await openPage(host, { timezoneId: "Europe/Berlin",
    beforeLoad: (p) => p.clock.install({ time: new Date("2026-03-25T12:00:00+01:00") }) });
  await same.getByRole("tab", { name: "Week" }).click();
  const sameMorning = await same.locator(".week-slot .chip", { hasText: "Morning" }).evaluateAll((all) =>
    all.map((chip) => chip.querySelector(".chip-time").textContent));
  assert.deepEqual(sameMorning, Array(7).fill("08:30"));
  assert.equal(await same.locator("#host-zone").isVisible(), false);
  assert.equal(await same.locator("#list-zone").isHidden(), true);
  await same.context().close();
});

test("a job saved unchanged keeps its time and days when the page's clock is in another season than the host's", async () => {
  // The host in UTC lists Monday 02:30 on its today; the browser in New
  // York, its clock on a day when New York's offset is not the one it has
  // at that listed start (a page far from the host's clock, or one just
  // past a clock change of its own zone while the host's today is another
  // day). Sunday 21:30 or 22:30 there, by the season.
  const host = await newHost();
  host.cli(["create", "--name", "Night", "--profile", "Quick scan", "--weekly", "mon", "--time", "02:30"]);
  const offset = (ms) => new Intl.DateTimeFormat("en-GB", { timeZone: "America/New_York", timeZoneName: "shortOffset" })
    .formatToParts(new Date(ms)).find((part) => part.type === "timeZoneName").value;
  const now = new Date();
  const listedStart = Date.UTC(now.getUTCFullYear(), now.getUTCMonth(), now.getUTCDate(), 2, 30);
  const pageClock = [90, 180, 270].map((days) => listedStart + days * 24 * 3600 * 1000)
    .find((ms) => offset(ms) !== offset(listedStart));
  const page = await openPage(host, { timezoneId: "America/New_York",
    beforeLoad: (p) => p.clock.install({ time: new Date(pageClock) }) });
  const [schedule, start, next] = (await row(page, "Night").locator("td").allTextContents()).slice(2, 5);
  const expected = offset(pageClock) === "GMT-4" ? "22:30" : "21:30";
  assert.deepEqual([schedule, start, next.slice(-5)], ["Weekly: Sun", expected, expected]);
  await row(page, "Night").getByRole("button", { name: "Edit Night" }).click();
  await page.locator("#job-dialog").waitFor({ state: "visible" });
  assert.equal(await page.getByLabel(/^Start time/).inputValue(), expected);
  await page.getByRole("button", { name: "Save" }).click();
  await page.locator("#job-dialog").waitFor({ state: "hidden" });
  assert.deepEqual(listed(host, "Night").slice(4), ["weekly mon", "02:30"]);
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test("the week is one stop for Tab, and the arrow keys move between its starts", async () => {
  const host = await newHost();
  host.cli(["create", "--name", "Early", "--profile", "Quick scan", "--daily", "--time", "06:00"]);
  host.cli(["create", "--name", "Late", "--profile", "Quick scan", "--daily", "--time", "18:00"]);
  host.cli(["create", "--name", "Tuesdays", "--profile", "Quick scan", "--weekly", "tue", "--time", "12:00"]);
  // Noon on a Monday by the page's clock: a day that turned between the
  // page's drawing of the week and the test's reading of the weekday would
  // move each column by one.
  const page = await openPage(host, { timezoneId: "UTC",
    beforeLoad: (p) => p.clock.install({ time: new Date("2026-03-09T12:00:00Z") }) });
  await page.getByRole("tab", { name: "Week" }).click();
  // The focused chip as its name and its day's column, 0 for today.
  const focusedChip = () => page.evaluate(() => {
    const chip = document.activeElement;
    if (!chip || !chip.closest("#week")) return null;
    const column = (Number(chip.parentElement.dataset.day) - new Date().getDay() + 7) % 7;
    return chip.querySelector(".chip-name").textContent + "@" + column;
  });
  const tuesday = (2 - await page.evaluate(() => new Date().getDay()) + 7) % 7;

  // Tab first reaches the next start to come: today's 06:00 has passed.
  await page.getByRole("tab", { name: "Week" }).focus();
  await page.keyboard.press("Tab");
  assert.equal(await focusedChip(), "Late@0");
  const steps = [
    ["Home", "Early@0"],
    ["ArrowDown", tuesday === 0 ? "Tuesdays@0" : "Late@0"],
    ["End", "Late@0"],
    ["ArrowRight", "Late@1"],
    ["ArrowUp", tuesday === 1 ? "Tuesdays@1" : "Early@1"],
    ["Home", "Early@1"],
    ["ArrowLeft", "Early@0"],
    ["ArrowLeft", "Early@0"],
  ];
  for (const [key, expected] of steps) {
    await page.keyboard.press(key);
    assert.equal(await focusedChip(), expected, key);
  }
  // On Tuesday the midday start lies between the other two.
  for (let i = 0; i < tuesday; i++) await page.keyboard.press("ArrowRight");
  await page.keyboard.press("End");
  await page.keyboard.press("ArrowUp");
  assert.equal(await focusedChip(), "Tuesdays@" + tuesday);

  // Tab leaves the week, and comes back to where it was.
  await page.keyboard.press("Tab");
  assert.equal(await focusedChip(), null);
  await page.keyboard.press("Shift+Tab");
  assert.equal(await focusedChip(), "Tuesdays@" + tuesday);
  assert.equal(await page.locator("#week .chip[tabindex='0']").count(), 1);
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test("Tab first reaches the next start of an enabled scan, passing over a disabled one", async () => {
  const host = await newHost();
  host.cli(["create", "--name", "Asleep", "--profile", "Quick scan", "--daily", "--time", "13:00", "--disabled"]);
  host.cli(["create", "--name", "Awake", "--profile", "Quick scan", "--daily", "--time", "14:00"]);
  const page = await openPage(host, { timezoneId: "UTC",
    beforeLoad: (p) => p.clock.install({ time: new Date("2026-03-09T12:00:00Z") }) });
  await page.getByRole("tab", { name: "Week" }).click();
  await page.getByRole("tab", { name: "Week" }).focus();
  await page.keyboard.press("Tab");
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute("aria-label")), "Awake, Monday 14:00");
  await page.context().close();
});

test("a page left open past midnight moves its week on to the new day", async () => {
  const host = await newHost();
  host.cli(["create", "--name", "Nightly", "--profile", "Quick scan", "--daily", "--time", "03:00"]);
  // Berlin is at +01:00 on 10 March; the page's clock runs on from there.
  const page = await openPage(host, { beforeLoad: (p) => p.clock.install({ time: new Date("2026-03-10T23:58:30+01:00") }) });
  const firstDay = () => page.locator(".week-day .week-date").first().textContent();
  assert.equal(await firstDay(), "10");
  await page.clock.fastForward("02:00");
  await page.waitForFunction(() => document.querySelector(".week-day .week-date").textContent === "11");
  assert.equal(await page.locator(".week-day .week-date").last().textContent(), "17");
  await page.context().close();
});

test("the week dims the starts already past today by the browser's clock and zone, and a start that passes later", async () => {
  const host = await newHost();
  // Host times are UTC; Tokyo, nine hours ahead without daylight saving,
  // has them at 02:00, 12:30 and 21:00.
  host.cli(["create", "--name", "Nightly", "--profile", "Quick scan", "--daily", "--time", "17:00"]);
  host.cli(["create", "--name", "Lunch", "--profile", "Quick scan", "--daily", "--time", "03:30"]);
  host.cli(["create", "--name", "Evening", "--profile", "Quick scan", "--daily", "--time", "12:00"]);
  host.cli(["create", "--name", "Off", "--profile", "Quick scan", "--daily", "--time", "03:30", "--disabled"]);
  // A Tuesday, 19:40 in Tokyo and 10:40 in UTC: a page that went by UTC's
  // day would take today's 02:00 (17:00 UTC) as still to come. Half a
  // minute in, so that a timer a minute on from the page's opening would
  // not run at the minute a start passes.
  const page = await openPage(host, { timezoneId: "Asia/Tokyo",
    beforeLoad: (p) => p.clock.install({ time: new Date("2026-03-10T19:40:30+09:00") }) });
  await page.getByRole("tab", { name: "Week" }).click();
  // Each chip of the job as its day's column (0 for today), whether it is
  // shown past, its accessible name, its title and how it looks.
  const chipsOf = (name) => page.locator(".week-slot .chip", { hasText: name }).evaluateAll((chips) => chips.map((chip) => {
    const style = getComputedStyle(chip);
    return { column: Number(chip.dataset.column), past: chip.classList.contains("chip-past"),
      label: chip.getAttribute("aria-label"), title: chip.title, look: style.backgroundColor + " " + style.opacity };
  }));
  const cases = [
    { name: "Nightly", today: "Tuesday 02:00", past: true },
    { name: "Lunch", today: "Tuesday 12:30", past: true },
    { name: "Evening", today: "Tuesday 21:00", past: false },
    { name: "Off", today: "Tuesday 12:30", past: true, disabled: true },
  ];
  for (const { name, today, past, disabled } of cases) {
    const chips = await chipsOf(name);
    assert.deepEqual(chips.map((chip) => chip.column), [0, 1, 2, 3, 4, 5, 6], name);
    const states = (disabled ? ", disabled" : "") + (past ? ", already past" : "");
    assert.equal(chips[0].label, name + ", " + today + states, name);
    assert.equal(chips[0].title, "\u2068" + name + "\u2069, " + today.split(" ")[1] +
      (states ? " (" + states.slice(2) + ")" : ""), name);
    assert.equal(chips[0].past, past, name);
    // Dimmed: unlike the same job's start tomorrow, which is still to come.
    assert.equal(chips[0].look !== chips[1].look, past, name + ": " + chips[0].look + " / " + chips[1].look);
    for (const later of chips.slice(1)) {
      assert.equal(later.past, false, name + "@" + later.column);
      assert.doesNotMatch(later.label, /past/, name + "@" + later.column);
    }
  }

  // Left open past 21:00, the page dims the evening start as the minute
  // turns: by 21:00:01 here, each timer run on the way at its own time (a
  // timer at half past each minute would come only some 29 s later, and
  // the page's clock runs on at its real pace). The keyboard stays on the
  // chip it was on.
  const evening = page.locator(".week-slot .chip[data-column='0']", { hasText: "Evening" });
  await evening.focus();
  await page.clock.runFor("01:19:31");
  await page.waitForFunction(() => {
    const chip = document.querySelector(".week-slot .chip-past[data-column='0'][aria-label^='Evening']");
    return chip !== null && document.activeElement === chip;
  }, null, { timeout: 5000 });
  assert.equal(await evening.getAttribute("aria-label"), "Evening, Tuesday 21:00, already past");
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test("a lost connection shows a banner, comes back by itself and gets the changes made meanwhile", async () => {
  const host = await newHost();
  const sockets = [];
  const page = await openPage(host, {
    beforeLoad: (p) => p.routeWebSocket(/\/bus/, (ws) => {
      ws.connectToServer();
      sockets.push(ws);
    }),
  });
  assert.equal(await page.locator("#banner").isVisible(), false);
  sockets[sockets.length - 1].close({ code: 1006, reason: "dropped" });
  await page.locator("#banner").waitFor({ state: "visible" });
  host.cli(["create", "--name", "While away", "--profile", "Quick scan", "--daily", "--time", "09:00"]);
  await page.locator("#banner").waitFor({ state: "hidden" });
  await row(page, "While away").waitFor();
  assert.ok(sockets.length >= 2);
  host.cli(["create", "--name", "After", "--profile", "Quick scan", "--daily", "--time", "10:00"]);
  await row(page, "After").waitFor({ timeout: LIVE_MS });
  await page.context().close();
});

test("long names, names in other scripts and names that look like markup are shown whole, as text, inside the window", async () => {
  const host = await newHost();
  const markupProfile = "<img src=x onerror=\"window.ran='profile'\"><b>bold</b>";
  const longProfile = "Profile".repeat(40);
  addProfile(host, "markup.ini", markupProfile);
  addProfile(host, "long.ini", longProfile);
  const names = [
    ["A".repeat(300), longProfile],
    ["<script>window.ran='name'</script>", "Quick scan"],
    ["<img src=x onerror=\"window.ran='image'\">", markupProfile],
    ["فحص يومي للخادم الرئيسي", "Quick scan"],
    ["每日全盘扫描任务（财务部共享文件夹）", "Quick scan"],
    ["🛡️ Nightly 🔥 scan 👩‍💻", "Quick scan"],
    // A right-to-left override that the name never ends.
    ["\u202Egnp.exe", "Quick scan"],
    ["   ", "Quick scan"],
  ];
  host.serve(names.map(([name, profile], i) => dailyJob(i, name, profile, 9, i)));
  const expected = names.map(([name]) => (name.trim() ? name : "(no name)"));
  for (const width of [390, 1280]) {
    const page = await openPage(host, { viewport: { width, height: 800 } });
    await page.waitForFunction((count) => document.querySelectorAll("#job-rows tr").length === count, names.length);
    await assertNoOverflow(page, "list " + width);
    assert.deepEqual((await page.locator("#job-rows td.name").allTextContents()).sort(), expected.slice().sort(), "names " + width);
    const shownProfiles = await page.locator("#job-rows td[data-label='Profile']").allTextContents();
    assert.ok(shownProfiles.includes(markupProfile) && shownProfiles.includes(longProfile), shownProfiles.join(" | "));

    await page.getByRole("tab", { name: "Week" }).click();
    assert.equal(await page.locator(".week-slot .chip").count(), 7 * names.length);
    await page.getByRole("tab", { name: "List" }).click();

    const markupRow = page.locator("#job-rows tr", { has: page.locator("td.name", { hasText: "window.ran='image'" }) });
    await markupRow.getByRole("button", { name: /^Edit/ }).click();
    await page.locator("#job-dialog").waitFor({ state: "visible" });
    assert.equal(await page.locator("#job-profile option:checked").textContent(), markupProfile);
    await assertNoOverflow(page, "dialog " + width);
    await page.keyboard.press("Escape");

    // The sentence around a name keeps its own direction: "will" reads from
    // left to right, whatever marks the name holds.
    const reversed = page.locator("#job-rows tr", { has: page.locator("td.name", { hasText: "exe" }) });
    await reversed.getByRole("button", { name: /^Delete/ }).click();
    await page.locator("#confirm-dialog").waitFor({ state: "visible" });
    const edges = await page.locator("#confirm-text").evaluate((paragraph) => {
      const walker = document.createTreeWalker(paragraph, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const at = node.data.indexOf("will");
        if (at < 0) continue;
        const range = document.createRange();
        const left = (i) => { range.setStart(node, i); range.setEnd(node, i + 1); return range.getBoundingClientRect().left; };
        return [left(at), left(at + 3)];
      }
      return null;
    });
    assert.ok(edges && edges[0] < edges[1], "\"will\" is laid out from " + edges);
    await page.getByRole("button", { name: "Cancel" }).click();

    assert.equal(await page.locator("#job-rows img, #job-rows script, #job-rows b, #week img, #week b, #confirm-text img").count(), 0);
    assert.equal(await page.evaluate(() => window.ran), undefined);
    assert.deepEqual(page.problems, []);
    await page.context().close();
  }
});

test("a right-to-left name or profile ending in a mark reads right to left in the list and the week, its mark at its end", async () => {
  const host = await newHost();
  const name = "סריקה מלאה!";
  const profile = "פרופיל מהיר.";
  addProfile(host, "rtl.ini", profile);
  host.serve([dailyJob(1, name, profile, 9, 0)]);
  const page = await openPage(host);
  await row(page, name).waitFor();
  // Where the text's first letter and its last mark are laid out: from
  // right to left, the mark comes on the left.
  const edges = (locator, text) => locator.evaluate((element, text) => {
    const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const at = node.data.indexOf(text);
      if (at < 0) continue;
      const range = document.createRange();
      const left = (i) => { range.setStart(node, i); range.setEnd(node, i + 1); return range.getBoundingClientRect().left; };
      return { first: left(at), mark: left(at + text.length - 1) };
    }
    return null;
  }, text);
  const shown = [
    ["list name", () => row(page, name).locator("td.name"), name],
    ["list profile", () => row(page, name).locator("td[data-label='Profile']"), profile],
    ["week", async () => {
      await page.getByRole("tab", { name: "Week" }).click();
      return page.locator(".chip").first();
    }, name],
  ];
  for (const [what, shownIn, text] of shown) {
    const at = await edges(await shownIn(), text);
    assert.ok(at && at.mark < at.first, what + ": laid out " + JSON.stringify(at));
  }
  await page.context().close();
});

test("in a long list the messages and the week's day heads stay in view, and the starts of an hour come in time order", async () => {
  const host = await newHost();
  // Names in the opposite order to their starts within each hour.
  host.serve(Array.from({ length: 42 }, (_, i) => dailyJob(i, "Job " + String(i).padStart(2, "0"), "Quick scan", 10 + (i % 6), 59 - i)));
  const sockets = [];
  const page = await openPage(host, {
    timezoneId: "UTC",
    beforeLoad: (p) => p.routeWebSocket(/\/bus/, (ws) => {
      ws.connectToServer();
      sockets.push(ws);
    }),
  });
  await page.waitForFunction(() => document.querySelectorAll("#job-rows tr").length === 42);

  await page.getByRole("tab", { name: "Week" }).click();
  const times = await page.locator(".week-slot[data-hour='10']").first().locator(".chip-time").allTextContents();
  assert.deepEqual(times, ["10:23", "10:29", "10:35", "10:41", "10:47", "10:53", "10:59"]);
  await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
  const head = await page.locator(".week-day").first().evaluate((element) => {
    const box = element.getBoundingClientRect();
    return { top: box.top, bottom: box.bottom, scrolled: window.scrollY };
  });
  assert.ok(head.scrolled > 300 && head.top >= 0 && head.bottom <= 200, "day heads at " + JSON.stringify(head));

  // At the end of the list, a lost connection is told where it can be seen.
  await page.getByRole("tab", { name: "List" }).click();
  await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
  sockets[sockets.length - 1].close({ code: 1006, reason: "dropped" });
  await page.locator("#banner").waitFor({ state: "visible" });
  assert.equal(await shownOnTop(page.locator("#banner")), true, "the banner is out of view");
  await page.locator("#banner").waitFor({ state: "hidden" });
  await page.context().close();
});

test("the list is in the order of its names as people count, numbers by their value", async () => {
  const host = await newHost();
  host.serve(["Scan 10", "scan 2", "Backup", "Scan 1", "Scan 1b"].map((name, i) => dailyJob(i, name, "Quick scan", 8, i)));
  const page = await openPage(host);
  await page.waitForFunction(() => document.querySelectorAll("#job-rows tr").length === 5);
  assert.deepEqual(await page.locator("#job-rows td.name").allTextContents(), ["Backup", "Scan 1", "Scan 1b", "scan 2", "Scan 10"]);
  await page.context().close();
});

test("a Save still waiting for its reply says so on its button", async () => {
  const host = await newHost();
  // The host's messages to the page are held back while the test asks.
  let holding = false;
  let held = [];
  let toPage = null;
  const page = await openPage(host, {
    beforeLoad: (p) => p.routeWebSocket(/\/bus/, (ws) => {
      const server = ws.connectToServer();
      toPage = (message) => ws.send(message);
      server.onMessage((message) => (holding ? held.push(message) : ws.send(message)));
    }),
  });
  const save = page.locator("#job-save");
  await page.getByRole("button", { name: "New scheduled scan" }).click();
  await page.locator("#job-dialog").waitFor({ state: "visible" });
  await page.getByLabel("Name", { exact: true }).fill("Slow");
  await page.getByLabel("Scan profile").selectOption("Full scan");
  await page.getByLabel(/^Start time/).fill("07:00");
  holding = true;
  await save.click();
  await page.waitForFunction(() => document.getElementById("job-save").textContent === "Saving\u2026");
  assert.equal(await save.isDisabled(), true);
  holding = false;
  for (const message of held) toPage(message);
  held = [];
  await page.locator("#job-dialog").waitFor({ state: "hidden" });
  await row(page, "Slow").waitFor();
  assert.equal(await save.textContent(), "Save");
  assert.equal(await save.isDisabled(), false);
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test("by keyboard alone: Enter saves, Escape closes, and the focus stays on a toggled job and moves on from a deleted one", async () => {
  const host = await newHost();
  host.serve(["Alpha", "Bravo", "Charlie"].map((name, i) => dailyJob(i, name, "Quick scan", 8 + i, 0)));
  const page = await openPage(host);
  const idOf = async (name) => row(page, name).getAttribute("data-id");
  const alpha = await idOf("Alpha");
  const bravo = await idOf("Bravo");
  const charlie = await idOf("Charlie");

  await row(page, "Bravo").getByRole("button", { name: "Edit Bravo" }).focus();
  await page.keyboard.press("Enter");
  await page.locator("#job-dialog").waitFor({ state: "visible" });
  assert.equal((await focused(page)).id, "job-name");
  await page.keyboard.press("Control+A");
  await page.keyboard.type("Bravo two");
  await page.keyboard.press("Enter");
  await page.locator("#job-dialog").waitFor({ state: "hidden" });
  await row(page, "Bravo two").waitFor();
  assert.deepEqual(await focused(page), { id: "", control: "edit", job: bravo });

  await row(page, "Alpha").getByRole("button", { name: "Edit Alpha" }).focus();
  await page.keyboard.press("Enter");
  await page.locator("#job-dialog").waitFor({ state: "visible" });
  await page.keyboard.press("Escape");
  await page.locator("#job-dialog").waitFor({ state: "hidden" });
  assert.deepEqual(await focused(page), { id: "", control: "edit", job: alpha });

  await row(page, "Charlie").getByRole("switch").focus();
  await page.keyboard.press("Space");
  await page.locator("#job-rows tr.disabled", { hasText: "Charlie" }).waitFor();
  assert.deepEqual(await focused(page), { id: "", control: "toggle", job: charlie });

  await row(page, "Alpha").getByRole("button", { name: "Delete Alpha" }).focus();
  await page.keyboard.press("Enter");
  await page.locator("#confirm-dialog").waitFor({ state: "visible" });
  assert.equal((await focused(page)).id, "confirm-cancel");
  await page.keyboard.press("Tab");
  await page.keyboard.press("Enter");
  await row(page, "Alpha").waitFor({ state: "detached" });
  const after = await focused(page);
  assert.equal(after.control, "delete");
  assert.ok([bravo, charlie].includes(after.job), JSON.stringify(after));
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test("a dialog open on a job that is changed or deleted elsewhere says so, and Save after a deletion adds the job again", async () => {
  const host = await newHost();
  host.serve(["Alpha", "Bravo", "Charlie"].map((name, i) => dailyJob(i, name, "Quick scan", 8 + i, 0)));
  const page = await openPage(host, { timezoneId: "UTC" });

  // Changed elsewhere: Save would put back what the dialog shows, so the
  // dialog says so before it does; Save is still the person's choice.
  await row(page, "Alpha").getByRole("button", { name: "Edit Alpha" }).click();
  await page.locator("#job-dialog").waitFor({ state: "visible" });
  await page.getByLabel("Name", { exact: true }).fill("Alpha mine");
  host.cli(["modify", "Alpha", "--time", "11:00"]);
  await row(page, "Alpha").locator("td.time", { hasText: "11:00" }).first().waitFor({ timeout: LIVE_MS });
  await page.locator("#job-error", { hasText: "changed elsewhere" }).waitFor({ timeout: LIVE_MS });
  assert.equal(await page.getByLabel("Name", { exact: true }).inputValue(), "Alpha mine");
  await page.getByRole("button", { name: "Save" }).click();
  await page.locator("#job-dialog").waitFor({ state: "hidden" });
  assert.deepEqual(listed(host, "Alpha mine").slice(2), ["yes", "Quick scan", "daily", "08:00"]);

  // Deleted elsewhere: Save adds what the dialog holds as a new job,
  // instead of failing to modify one that is gone.
  await row(page, "Bravo").getByRole("button", { name: "Edit Bravo" }).click();
  await page.locator("#job-dialog").waitFor({ state: "visible" });
  host.cli(["delete", "Bravo", "--yes"]);
  await page.locator("#job-error", { hasText: "deleted elsewhere" }).waitFor({ timeout: LIVE_MS });
  await page.getByRole("button", { name: "Save" }).click();
  await page.locator("#job-dialog").waitFor({ state: "hidden" });
  await row(page, "Bravo").waitFor();
  assert.deepEqual(listed(host, "Bravo").slice(2), ["yes", "Quick scan", "daily", "09:00"]);

  // Deleted elsewhere while its deletion is being confirmed: nothing is
  // left to delete, and the dialog says so rather than a failure.
  await row(page, "Charlie").getByRole("button", { name: "Delete Charlie" }).click();
  await page.locator("#confirm-dialog").waitFor({ state: "visible" });
  host.cli(["delete", "Charlie", "--yes"]);
  await page.locator("#confirm-text", { hasText: "was deleted elsewhere" }).waitFor({ timeout: LIVE_MS });
  assert.equal(await page.getByRole("button", { name: "Delete", exact: true }).isVisible(), false);
  await page.getByRole("button", { name: "Close" }).click();
  await page.locator("#confirm-dialog").waitFor({ state: "hidden" });
  assert.equal(await page.locator("#notice").isVisible(), false);

  // A deletion confirmed afterwards asks as before.
  await row(page, "Bravo").getByRole("button", { name: "Delete Bravo" }).click();
  assert.match(await page.locator("#confirm-text").textContent(), /will no longer run/);
  assert.equal(await page.getByRole("button", { name: "Cancel" }).isVisible(), true);
  await page.getByRole("button", { name: "Delete", exact: true }).click();
  await row(page, "Bravo").waitFor({ state: "detached" });
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test("a dialog closed after its job's row went (deleted elsewhere) hands the focus to the row now in its place", async () => {
  const host = await newHost();
  host.serve(["Alpha", "Bravo", "Charlie"].map((name, i) => dailyJob(i, name, "Quick scan", 8 + i, 0)));
  const page = await openPage(host);
  const cases = [
    { name: "Alpha", control: "edit", dialog: "#job-dialog" },
    { name: "Bravo", control: "delete", dialog: "#confirm-dialog" },
  ];
  for (const { name, control, dialog } of cases) {
    await row(page, name).locator("[data-control='" + control + "']").focus();
    await page.keyboard.press("Enter");
    await page.locator(dialog).waitFor({ state: "visible" });
    host.cli(["delete", name, "--yes"]);
    await row(page, name).waitFor({ state: "detached", timeout: LIVE_MS });
    await page.keyboard.press("Escape");
    await page.locator(dialog).waitFor({ state: "hidden" });
    // The dialog's close event, which hands the focus on, comes a moment
    // after the dialog is hidden.
    await page.waitForFunction((selector) => !document.activeElement.closest(selector), dialog);
    const now = await focused(page);
    assert.equal(now.control, control, name + ": " + JSON.stringify(now));
    assert.ok(now.job, name + ": " + JSON.stringify(now));
  }
  await page.context().close();
});

test("a request for the host's offsets left unanswered is given up: the list is shown by the browser's clock, and says so", async () => {
  const host = await newHost();
  host.cli(["create", "--name", "Night", "--profile", "Quick scan", "--daily", "--time", "02:30"]);
  const context = await browser.newContext({ locale: "en-GB", timezoneId: "Asia/Tokyo" });
  const page = await context.newPage();
  page.setDefaultTimeout(WAIT_MS);
  // A stalled link: the request is taken and never answered.
  let asked;
  const askedOnce = new Promise((resolve) => { asked = resolve; });
  await page.route("**/clock?**", () => asked());
  await page.clock.install({ time: new Date("2026-03-10T12:00:00+09:00") });
  await page.goto(host.url);
  await askedOnce;
  await page.clock.runFor(11000);
  await page.locator("#loading").waitFor({ state: "hidden" });
  // The listed start, 02:30 UTC, as Tokyo shows it.
  assert.equal((await row(page, "Night").locator("td").allTextContents())[3], "11:30");
  await page.getByRole("tab", { name: "Week" }).click();
  assert.match(await page.locator("#host-zone").textContent(), /time zone could not be read \(no answer within 10 s\)/);
  await context.close();
});

test("with the host stopped, the dialog still offers the profiles and Save says that nothing was changed", async () => {
  const host = await newHost();
  const page = await openPage(host);
  // The dialog has been open once, so the page has read the profiles.
  await page.getByRole("button", { name: "New scheduled scan" }).click();
  await page.locator("#job-dialog").waitFor({ state: "visible" });
  await page.keyboard.press("Escape");
  await host.stop();
  await page.locator("#banner").waitFor({ state: "visible" });
  await page.getByRole("button", { name: "New scheduled scan" }).click();
  await page.locator("#job-dialog").waitFor({ state: "visible" });
  assert.deepEqual(await page.locator("#job-profile option").allTextContents(), ["Custom scan", "Full scan", "Quick scan"]);
  assert.match(await page.locator("#job-error").textContent(), /^The scan profiles could not be read/);
  await page.getByLabel("Name", { exact: true }).fill("While away");
  await page.getByLabel(/^Start time/).fill("10:00");
  await page.getByRole("button", { name: "Save" }).click();
  await page.locator("#job-error", { hasText: "Not connected" }).waitFor();
  assert.equal(await page.locator("#job-error").textContent(),
    "Not connected to the scheduler, so nothing was changed. Try again once the connection is back.");
  assert.equal(await page.locator("#job-dialog").isVisible(), true);
  assert.equal(await shownOnTop(page.locator("#job-error")), true);
  await page.context().close();
});

test("a page whose host stays away says, after some seconds of trying, to open the address of a host started again", async () => {
  const host = await newHost();
  const page = await openPage(host);
  await host.stop();
  await page.locator("#banner-text", { hasText: "Reconnecting…" }).waitFor();
  assert.doesNotMatch(await page.locator("#banner-text").textContent(), /started again/);
  // The tries come 250 ms to 4 s apart; past the longest, some 8 s on.
  await page.locator("#banner-text", { hasText: "If the scheduler was started again, open the address that it printed" })
    .waitFor({ timeout: 30000 });
  assert.equal(await page.locator("#banner").isVisible(), true);
  await page.context().close();
});

test("a page whose host was started again, with a new token, says to open the new address", async () => {
  const first = await newHost();
  const page = await openPage(first);
  const port = new URL(first.url).port;
  await first.stop();
  const again = await new Host(first.data).start(["--listen", "127.0.0.1:" + port]);
  hosts.push(again);
  assert.equal(new URL(again.url).port, port);
  await page.locator("#banner-text", { hasText: "no longer accepts this page's address" }).waitFor();
  assert.equal(await page.locator("#banner").isVisible(), true);
  await page.context().close();
});

test("screenshots of the list, the week and the dialog in both themes and sizes, none wider than the window", async () => {
  const host = await newHost();
  const jobs = [
    ["Nightly full scan", "Full scan", ["--daily"], "02:00"],
    ["Lunch quick scan", "Quick scan", ["--weekly", "mon,tue,wed,thu,fri"], "12:30"],
    ["Weekend custom scan of the archive folders", "Custom scan", ["--weekly", "sat,sun"], "09:15"],
    ["Evening check", "Quick scan", ["--daily", "--disabled"], "19:45"],
  ];
  for (const [name, profile, schedule, time] of jobs) {
    host.cli(["create", "--name", name, "--profile", profile, ...schedule, "--time", time]);
  }
  for (const colorScheme of ["light", "dark"]) {
    for (const width of [360, 1280]) {
      const page = await openPage(host, { colorScheme, viewport: { width, height: 900 }, timezoneId: "UTC" });
      const tag = colorScheme + "-" + width;
      await row(page, "Evening check").waitFor();
      await assertNoOverflow(page, "list " + tag);
      await page.screenshot({ path: path.join(SHOTS, "list-" + tag + ".png"), fullPage: true });

      await page.getByRole("tab", { name: "Week" }).click();
      await page.locator(".week-slot .chip").first().waitFor();
      await assertNoOverflow(page, "week " + tag);
      await page.screenshot({ path: path.join(SHOTS, "week-" + tag + ".png"), fullPage: true });

      await page.getByRole("tab", { name: "List" }).click();
      await row(page, "Lunch quick scan").getByRole("button", { name: "Edit Lunch quick scan" }).click();
      await page.locator("#job-dialog").waitFor({ state: "visible" });
      await assertNoOverflow(page, "dialog " + tag);
      await page.screenshot({ path: path.join(SHOTS, "dialog-" + tag + ".png") });
      await page.keyboard.press("Escape");
      assert.deepEqual(page.problems, []);
      await page.context().close();
    }
  }
});
