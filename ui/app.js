"use strict";

// The page of scheduler-host ui. It speaks the bus over one WebSocket: each
// message is one request or one reply or event, the same JSON as a line of
// `scheduler-host serve`. Times travel in UTC and are shown in the
// browser's time zone; a job runs by the host's clock, on the host's
// weekdays, which the page places in the browser's zone by the host's
// offsets from UTC (/clock). The password, once given, is held in this
// script's memory only, never in storage, until "Forget password" or the
// page goes.

(function () {
  const WEEKDAYS = ["sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday"];
  // Monday first, as the week view and the day picker show them.
  const DISPLAY_ORDER = [1, 2, 3, 4, 5, 6, 0];
  const WRONG_PASSWORD = "statusArea.passwordProtection.wrongPasswordException";
  const FAILURES = {
    "statusArea.schedulerModal.cannotSaveScanJobException": "The scheduled scan could not be saved.",
    "statusArea.scheduler.cannotDeleteScheduledScanException": "The scheduled scan could not be deleted.",
    "statusArea.scheduler.cannotDisableScheduledScanException": "The scheduled scan could not be disabled.",
    "statusArea.scheduler.cannotEnableScheduledScanException": "The scheduled scan could not be enabled.",
    [WRONG_PASSWORD]: "The password was not accepted.",
  };
  const RECONNECT_DELAYS_MS = [250, 500, 1000, 2000, 4000];

  const token = new URLSearchParams(window.location.search).get("token") || "";
  const $ = (id) => document.getElementById(id);

  const weekdayName = (day, style) =>
    new Intl.DateTimeFormat(undefined, { weekday: style, timeZone: "UTC" }).format(new Date(Date.UTC(2023, 0, 1 + day)));
  const timeFormat = new Intl.DateTimeFormat(undefined, { hour: "2-digit", minute: "2-digit" });
  const nextFormat = new Intl.DateTimeFormat(undefined, { weekday: "short", day: "numeric", month: "short", hour: "2-digit", minute: "2-digit" });

  let socket = null;
  let connected = false;
  let reconnectAttempt = 0;
  let nextRequestId = 1;
  const pending = new Map(); // request id -> {resolve}
  let jobs = [];
  let listed = null; // the last job list as the bus gave it
  let profiles = [];
  let password = null; // held in memory only
  let editing = null; // the job being modified, or null for a new one

  // ---- the bus ------------------------------------------------------------

  function connect() {
    const url = (window.location.protocol === "https:" ? "wss://" : "ws://") + window.location.host +
      "/bus?token=" + encodeURIComponent(token);
    socket = new WebSocket(url);
    socket.addEventListener("open", () => {
      connected = true;
      reconnectAttempt = 0;
      showBanner(false);
      refresh();
    });
    socket.addEventListener("message", (event) => onMessage(event.data));
    socket.addEventListener("close", () => {
      const wasConnected = connected;
      connected = false;
      socket = null;
      for (const [, entry] of pending) {
        entry.resolve({ success: "false", lost: true,
          payload: { errormsg: "The connection was lost before the scheduler answered. Once it is back, the list shows whether the change was made." } });
      }
      pending.clear();
      showBanner(true, wasConnected);
      const delay = RECONNECT_DELAYS_MS[Math.min(reconnectAttempt, RECONNECT_DELAYS_MS.length - 1)];
      reconnectAttempt += 1;
      window.setTimeout(reconnectUnlessRefused, delay);
    });
  }

  // A host started again has a token of its own and refuses this page's
  // (the WebSocket cannot tell that from a host that is away): the page
  // says so, instead of reconnecting for ever.
  async function reconnectUnlessRefused() {
    try {
      const response = await fetch("/profiles?token=" + encodeURIComponent(token), { cache: "no-store" });
      if (response.status === 403) {
        $("banner-text").textContent = "The scheduler no longer accepts this page's address: it was started " +
          "again with a new one. Open the address that it printed when it started.";
        return;
      }
    } catch (e) {
      // Not reachable: the WebSocket is tried again, and fails likewise.
    }
    connect();
  }

  function onMessage(text) {
    let message;
    try {
      message = JSON.parse(text);
    } catch (e) {
      return;
    }
    if (message.replyto !== undefined && pending.has(message.replyto)) {
      const entry = pending.get(message.replyto);
      pending.delete(message.replyto);
      entry.resolve(message);
      return;
    }
    if (message.payload && message.payload.msg === "joblistchanged") {
      showJobs(message.payload.joblist);
    }
  }

  // Sends one command; resolves with its reply (never rejects).
  function send(command, payload, auth) {
    return new Promise((resolve) => {
      if (!socket || !connected) {
        resolve({ success: "false", lost: true,
          payload: { errormsg: "Not connected to the scheduler, so nothing was changed. Try again once the connection is back." } });
        return;
      }
      const id = "ui-" + nextRequestId++;
      const request = { id, command };
      if (payload !== undefined) request.payload = payload;
      if (auth !== undefined) request.auth = { password: auth };
      pending.set(id, { resolve });
      socket.send(JSON.stringify(request));
    });
  }

  // A changing command: with the password held, if any; asks for it when
  // the reply says it is needed or wrong, and sends the command again. A
  // failure goes to report (the page's notice unless told otherwise).
  async function change(command, payload, report = showFailure) {
    let reply = await send(command, payload, password === null ? undefined : password);
    let wrongBefore = password !== null ? "held" : null;
    while (reply.success !== "true" && reply.payload && reply.payload.exceptionid === WRONG_PASSWORD) {
      password = null;
      updateForgetButton();
      const given = await askPassword(wrongBefore);
      if (given === null) {
        return false;
      }
      reply = await send(command, payload, given);
      if (reply.success === "true") {
        password = given;
        updateForgetButton();
      }
      wrongBefore = "typed";
    }
    if (reply.success !== "true") {
      report(reply);
      return false;
    }
    return true;
  }

  async function refresh() {
    const reply = await send("scheduler.getjoblist");
    if (reply.success === "true" && reply.payload) {
      showJobs(reply.payload.joblist);
    } else if (!reply.lost) {
      showFailure(reply);
    }
  }

  // Resolves with null, or with the failure in words; the profiles read
  // before are kept then, so a dialog opened while the host is away still
  // offers them.
  async function loadProfiles() {
    try {
      const response = await fetch("/profiles?token=" + encodeURIComponent(token), { cache: "no-store" });
      if (!response.ok) throw new Error(response.status + " " + response.statusText);
      profiles = await response.json();
      return null;
    } catch (e) {
      return "The scan profiles could not be read (" + e.message + ").";
    }
  }

  // ---- messages to the person ----------------------------------------------

  function showBanner(visible, wasConnected) {
    $("banner").hidden = !visible;
    if (visible) {
      // Past the longest delay between tries the host has been away some
      // seconds: it may run again elsewhere, at an address this page cannot
      // know (a free port is chosen at each start).
      const away = reconnectAttempt >= RECONNECT_DELAYS_MS.length;
      $("banner-text").textContent = wasConnected === false && jobs.length === 0 && reconnectAttempt === 0
        ? "Connecting to the scheduler…"
        : "The connection to the scheduler was lost. Reconnecting…" +
          (away ? " If the scheduler was started again, open the address that it printed when it started." : "");
    }
  }

  function showNotice(text) {
    $("notice-text").textContent = text;
    $("notice").hidden = false;
  }

  function failureText(reply) {
    const payload = reply.payload || {};
    if (reply.lost) return payload.errormsg;
    const plain = FAILURES[payload.exceptionid] || "The scheduler could not carry out the command.";
    const detail = payload.errormsg ? " (" + payload.errormsg + ")" : "";
    return plain + detail;
  }

  function showFailure(reply) {
    showNotice(failureText(reply));
  }

  function updateForgetButton() {
    $("forget-password").hidden = password === null;
  }

  // ---- the host's clock --------------------------------------------------

  // A job runs at its time of day by the host's clock, on the host's
  // weekdays; in a browser in another zone that may be another time, and
  // another day, and a clock change of either zone moves it. The host tells
  // its offsets for spans of days around the instants the page needs; where
  // it has not, the browser's own are taken, which are the host's when both
  // run in one zone.
  const MINUTE_MS = 60 * 1000;
  const DAY_MS = 24 * 60 * MINUTE_MS;
  // The span the page needs around an instant (the week shown, the next
  // start, the day before for a start pushed on by a clock change), and the
  // wider one it asks for, so that the next minutes need no new request.
  const NEED_BEFORE_MS = 3 * DAY_MS;
  const NEED_AFTER_MS = 10 * DAY_MS;
  const ASK_BEFORE_MS = 4 * DAY_MS;
  const ASK_AFTER_MS = 16 * DAY_MS;
  const CLOCK_RETRY_MS = 60 * 1000;
  // A request the host leaves unanswered (a stalled link) is given up: the
  // list, the week's timer and Save all wait for the host's offsets.
  const CLOCK_WAIT_MS = 10 * 1000;
  const EARLIEST_ASKED_MS = Date.UTC(1700, 0, 1);
  let hostSpans = []; // { from, to, entries: [[ms, offset minutes, abbreviation], ...] }
  let clockFailure = null; // { at, text } of the last request that failed
  let clockQueue = Promise.resolve();

  function hostEntry(ms) {
    for (const span of hostSpans) {
      if (ms < span.from || ms > span.to) continue;
      let found = span.entries[0];
      for (const entry of span.entries) {
        if (entry[0] > ms) break;
        found = entry;
      }
      return found;
    }
    return null;
  }

  const browserOffset = (ms) => -new Date(ms).getTimezoneOffset();
  const browserZoneName = () => Intl.DateTimeFormat().resolvedOptions().timeZone || "local time";

  // Local time less UTC at an instant, in minutes, by the host's clock.
  function hostOffset(ms) {
    const entry = hostEntry(ms);
    return entry ? entry[1] : browserOffset(ms);
  }

  // Resolves (never rejects) once the host's offsets are known around each
  // instant, or once asking failed; a failure is asked again a minute on.
  function coverHostClock(instants) {
    clockQueue = clockQueue.then(async () => {
      for (const ms of instants) {
        const covered = hostSpans.some((span) => ms - NEED_BEFORE_MS >= span.from && ms + NEED_AFTER_MS <= span.to);
        if (covered || (clockFailure && Date.now() - clockFailure.at < CLOCK_RETRY_MS)) continue;
        const from = ms - ASK_BEFORE_MS;
        const to = ms + ASK_AFTER_MS;
        const abort = new AbortController();
        const timer = setTimeout(() => abort.abort(new Error("no answer within " + CLOCK_WAIT_MS / 1000 + " s")),
          CLOCK_WAIT_MS);
        try {
          const response = await fetch("/clock?token=" + encodeURIComponent(token) + "&from=" + from + "&to=" + to,
            { cache: "no-store", signal: abort.signal });
          if (!response.ok) throw new Error(response.status + " " + response.statusText);
          const body = await response.json();
          if (!Array.isArray(body.offsets) || body.offsets.length === 0) throw new Error("no offsets");
          // The latest first; a page open for weeks keeps only a few.
          hostSpans = [{ from, to, entries: body.offsets }].concat(hostSpans).slice(0, 6);
          clockFailure = null;
        } catch (e) {
          clockFailure = { at: Date.now(), text: e.message };
        } finally {
          clearTimeout(timer);
        }
      }
    });
    return clockQueue;
  }

  // The host's calendar at an instant: the day (counted from 1 January
  // 1970) and the minute of the day.
  function hostWall(ms) {
    const local = ms + hostOffset(ms) * MINUTE_MS;
    const day = Math.floor(local / DAY_MS);
    return { day, minute: Math.floor((local - day * DAY_MS) / MINUTE_MS) };
  }

  const weekdayOfDay = (day) => (((day + 4) % 7) + 7) % 7; // 1 January 1970 was a Thursday
  const browserDay = (ms) => Math.floor((ms + browserOffset(ms) * MINUTE_MS) / DAY_MS);

  // The instant at which the host's clock shows minute on day, by the rule
  // the host itself starts a job by: a time that a clock change skips runs
  // as far after the change as it was meant to be after the last time
  // before it; a time shown twice runs at its first showing.
  function utcOfHostWall(day, minute) {
    const local = day * DAY_MS + minute * MINUTE_MS;
    const window = 30 * 60 * MINUTE_MS;
    const before = hostOffset(local - window) * MINUTE_MS;
    const after = hostOffset(local + window) * MINUTE_MS;
    const fits = (offset) => hostOffset(local - offset) * MINUTE_MS === offset;
    const beforeFits = fits(before);
    const afterFits = before !== after && fits(after);
    let offset = before;
    if (beforeFits && afterFits) offset = Math.max(before, after);
    else if (afterFits) offset = after;
    else if (!beforeFits && before === after) offset = hostOffset(local - hostOffset(local - before) * MINUTE_MS) * MINUTE_MS;
    return local - offset;
  }

  // Whether the host's clock and the browser's differ at some hour of the
  // days around now.
  function hostZoneDiffers(now) {
    for (let ms = now - DAY_MS; ms <= now + 8 * DAY_MS; ms += 60 * MINUTE_MS) {
      if (hostOffset(ms) !== browserOffset(ms)) return true;
    }
    return false;
  }

  function offsetText(minutes) {
    const magnitude = Math.abs(minutes);
    return "UTC" + (minutes < 0 ? "\u2212" : "+") + String(Math.floor(magnitude / 60)).padStart(2, "0") + ":" +
      String(magnitude % 60).padStart(2, "0");
  }

  // ---- reading jobs ---------------------------------------------------------

  function asArray(value) {
    if (Array.isArray(value)) return value;
    if (value && typeof value === "object") return Object.values(value);
    return [];
  }

  // A listed job: its schedule by the host's clock, and as the browser
  // shows it. The host lists the start on its today's date; in the
  // browser's zone that start may fall on another day, and so do the
  // weekdays.
  function readJob(raw) {
    const frequency = raw.frequency || {};
    const hostDays = asArray(frequency.days).map((name) => WEEKDAYS.indexOf(String(name).toLowerCase())).filter((d) => d >= 0);
    let start = new Date(frequency.time);
    const valid = !Number.isNaN(start.getTime());
    const wall = valid ? hostWall(start.getTime()) : null;
    if (valid) start = startOnBrowserToday(wall.minute) || start;
    const shift = valid ? browserDay(start.getTime()) - hostWall(start.getTime()).day : 0;
    return {
      id: String(raw.id || ""),
      name: String(raw.name || ""),
      profile: String(raw.scanprofile || ""),
      active: raw.active === "true",
      weekly: frequency.type === "weekly",
      hostDays: new Set(hostDays),
      hostMinute: valid ? wall.minute : null,
      days: new Set(hostDays.map((day) => (((day + shift) % 7) + 7) % 7)),
      hour: valid ? start.getHours() : null,
      minute: valid ? start.getMinutes() : null,
    };
  }

  // A name as shown: one of blanks only would leave its row unnamed.
  function nameText(job) {
    return job.name.trim() ? job.name : "(no name)";
  }

  function localTimeText(job) {
    if (job.hour === null) return "unknown";
    const when = new Date();
    when.setHours(job.hour, job.minute, 0, 0);
    return timeFormat.format(when);
  }

  function scheduleText(job) {
    if (!job.weekly) return "Daily";
    if (job.days.size === 0) return "Weekly, no days";
    return "Weekly: " + DISPLAY_ORDER.filter((d) => job.days.has(d)).map((d) => weekdayName(d, "short")).join(", ");
  }

  // The start at the host's minute of the day that the browser's today
  // shows at the same time of day as Save reads it back (startNearToday),
  // or null where none does. The time and days shown are taken from it
  // rather than from the listed start: that lies on the host's today,
  // which may be another day here, or one on the far side of a clock
  // change of either zone, so that a job saved unchanged would move.
  function startOnBrowserToday(minute) {
    const now = Date.now();
    const today = hostWall(now).day;
    for (let day = today - 2; day <= today + 2; day++) {
      const at = utcOfHostWall(day, minute);
      const same = new Date(now);
      same.setHours(new Date(at).getHours(), new Date(at).getMinutes(), 0, 0);
      if (same.getTime() === at && hostWall(at).minute === minute) return new Date(at);
    }
    return null;
  }

  // The job's starts at or after from and before to (instants), earliest
  // first, enabled or not.
  function startsBetween(job, from, to) {
    const starts = [];
    if (job.hostMinute === null) return starts;
    // A day's start may fall on the next day (pushed on by a clock change).
    for (let day = hostWall(from).day - 1; day <= hostWall(to).day; day++) {
      if (job.weekly && !job.hostDays.has(weekdayOfDay(day))) continue;
      const at = utcOfHostWall(day, job.hostMinute);
      if (at >= from && at < to) starts.push(new Date(at));
    }
    return starts;
  }

  function nextStart(job, from) {
    if (!job.active) return null;
    return startsBetween(job, from.getTime() + 1, from.getTime() + 8 * DAY_MS)[0] || null;
  }

  // ---- showing jobs ---------------------------------------------------------

  // Names in the order people count them: "Scan 2" before "Scan 10".
  const byName = new Intl.Collator(undefined, { numeric: true });

  function sortedJobs(list) {
    return list.map(readJob).sort((a, b) => byName.compare(a.name, b.name) || a.id.localeCompare(b.id));
  }

  // Shown once the host's offsets around today and around the listed
  // starts are known; a list that comes meanwhile is the one shown.
  function showJobs(list) {
    listed = asArray(list);
    // A start the host could not place on its today comes on its stored
    // date in 1601, where no clock change applies: it is not asked for.
    const instants = listed.map((raw) => new Date((raw.frequency || {}).time).getTime())
      .filter((ms) => Number.isFinite(ms) && ms > EARLIEST_ASKED_MS);
    coverHostClock([Date.now()].concat(instants)).then(() => {
      jobs = sortedJobs(listed);
      $("loading").hidden = true;
      renderTable();
      renderWeek();
      followOpenDialogs();
    });
  }

  // The schedule as the host keeps it, to tell a job changed elsewhere; not
  // the listed start, whose date moves on with the host's day.
  const jobState = (job) => JSON.stringify([job.name, job.profile, job.active, job.weekly,
    Array.from(job.hostDays).sort(), job.hostMinute]);

  // A dialog open on a job that another client changed or deleted says so:
  // Save would otherwise undo that change without a word, or fail to modify
  // a job that is gone, and Delete would fail to delete it.
  function followOpenDialogs() {
    if ($("job-dialog").open && editing) {
      const now = jobs.find((job) => job.id === editing.id);
      if (!now) {
        // Saved, what the dialog holds becomes a new job.
        editing = null;
        formError("This scheduled scan was deleted elsewhere. Save adds it again as a new one; Cancel leaves it deleted.");
      } else if (jobState(now) !== jobState(editing)) {
        editing = now;
        formError("This scheduled scan was changed elsewhere while it was open here. Save replaces that change " +
          "with what this form holds; Cancel keeps it.");
      }
    }
    if ($("confirm-dialog").open && deleting && !jobs.some((job) => job.id === deleting.id)) {
      const name = document.createElement("bdi");
      name.textContent = nameText(deleting);
      $("confirm-text").replaceChildren("“", name, "” was deleted elsewhere meanwhile.");
      deleting = null;
      $("confirm-delete").hidden = true;
      $("confirm-cancel").textContent = "Close";
    }
  }

  function cell(row, text, label, className) {
    const td = document.createElement("td");
    td.textContent = text;
    td.dataset.label = label;
    if (className) td.className = className;
    row.appendChild(td);
    return td;
  }

  function renderTable() {
    const body = $("job-rows");
    // A control that had the focus has it again in the new rows.
    const focused = document.activeElement;
    const focusedRow = focused && focused.dataset && focused.dataset.control ? focused.closest("tr") : null;
    const refocus = focusedRow ? { id: focusedRow.dataset.id, control: focused.dataset.control,
      index: Array.prototype.indexOf.call(body.rows, focusedRow) } : null;
    body.replaceChildren();
    const now = new Date();
    for (const job of jobs) {
      const row = document.createElement("tr");
      row.dataset.id = job.id;
      if (!job.active) row.classList.add("disabled");
      const nameCell = cell(row, "", "Name", "name");
      // Names and profiles in their own direction: one in a right-to-left
      // script keeps a mark at its end on its left.
      const name = document.createElement("bdi");
      name.textContent = nameText(job);
      nameCell.appendChild(name);
      const profile = document.createElement("bdi");
      profile.textContent = job.profile || "(no profile)";
      cell(row, "", "Profile").appendChild(profile);
      cell(row, scheduleText(job), "Schedule");
      cell(row, localTimeText(job), "Start", "time");
      const next = nextStart(job, now);
      cell(row, next ? nextFormat.format(next) : job.active ? "—" : "Disabled", "Next start", "time");

      const switchCell = cell(row, "", "Enabled", "switch-cell");
      const toggle = document.createElement("input");
      toggle.type = "checkbox";
      toggle.className = "switch";
      toggle.setAttribute("role", "switch");
      toggle.checked = job.active;
      toggle.dataset.control = "toggle";
      toggle.setAttribute("aria-label", "Enabled: " + nameText(job));
      // Busy rather than disabled while the command is out: disabling it
      // would take the keyboard focus away from it.
      toggle.addEventListener("click", (event) => {
        if (toggle.getAttribute("aria-busy") === "true") event.preventDefault();
      });
      toggle.addEventListener("change", async () => {
        toggle.setAttribute("aria-busy", "true");
        const ok = await change("scheduler.togglejob", { id: job.id });
        if (!ok) toggle.checked = job.active;
        toggle.removeAttribute("aria-busy");
      });
      switchCell.appendChild(toggle);

      const actions = cell(row, "", "", "actions");
      const edit = document.createElement("button");
      edit.type = "button";
      edit.textContent = "Edit";
      edit.dataset.control = "edit";
      edit.setAttribute("aria-label", "Edit " + nameText(job));
      edit.addEventListener("click", () => openJobDialog(job));
      const remove = document.createElement("button");
      remove.type = "button";
      remove.textContent = "Delete";
      remove.dataset.control = "delete";
      remove.className = "danger-quiet";
      remove.setAttribute("aria-label", "Delete " + nameText(job));
      remove.addEventListener("click", () => confirmDelete(job));
      actions.append(edit, remove);
      body.appendChild(row);
    }
    $("empty").hidden = jobs.length !== 0;
    $("jobs").hidden = jobs.length === 0;
    if (refocus) focusInList(refocus);
  }

  // Focuses the control of the job with id, or, the job gone (deleted), the
  // same control of the row now in its place.
  function focusInList({ id, control, index }) {
    const same = Array.from($("job-rows").querySelectorAll("[data-control='" + control + "']"));
    const again = same.find((element) => element.closest("tr").dataset.id === id) ||
      same[Math.min(index, same.length - 1)] || $("new-job");
    again.focus();
  }

  // Seven days from today by 24 hours; each job at each of its starts,
  // those already past (earlier today) dimmed.
  let weekFrom = null; // the start of the first day shown
  let weekNextStart = null; // the earliest start drawn as still to come, or null
  // The week is one stop for Tab: one chip takes the focus from Tab (the
  // last one focused, while it is shown), the arrow keys move between them.
  let weekColumns = []; // per day shown, its chips in the order of their starts
  let weekStop = null; // { id, column } of the chip that Tab reaches, as its data attributes
  function renderWeek() {
    const week = $("week");
    // A redraw on the clock or on an event keeps the keyboard in the week.
    const hadFocus = week.contains(document.activeElement);
    week.replaceChildren();
    weekColumns = [[], [], [], [], [], [], []];
    const now = new Date();
    weekNextStart = null;
    const today = new Date(now);
    today.setHours(0, 0, 0, 0);
    weekFrom = today.getTime();
    const days = [];
    for (let i = 0; i < 7; i++) {
      const day = new Date(today);
      day.setDate(today.getDate() + i);
      days.push(day);
    }
    // Each start in the browser's day and hour it falls in; within an hour,
    // the starts in the order they come.
    const weekTo = new Date(today);
    weekTo.setDate(today.getDate() + 7);
    const starts = [];
    for (const job of jobs) {
      for (const when of startsBetween(job, today.getTime(), weekTo.getTime())) {
        const midnight = new Date(when);
        midnight.setHours(0, 0, 0, 0);
        const column = days.findIndex((day) => day.getTime() === midnight.getTime());
        if (column >= 0) starts.push({ job, when, slot: column * 24 + when.getHours() });
      }
    }
    starts.sort((a, b) => a.when - b.when);
    const bySlot = new Map();
    for (const start of starts) {
      if (!bySlot.has(start.slot)) bySlot.set(start.slot, []);
      bySlot.get(start.slot).push(start);
    }
    // Each line of the grid is a row, laid out as if its cells were the
    // grid's own: a screen reader reads a start with its day and hour.
    const newRow = () => {
      const line = document.createElement("div");
      line.className = "week-row";
      line.setAttribute("role", "row");
      week.appendChild(line);
      return line;
    };
    const heads = newRow();
    const corner = document.createElement("div");
    corner.className = "week-corner";
    corner.setAttribute("role", "columnheader");
    corner.setAttribute("aria-label", "Hour");
    heads.appendChild(corner);
    for (const day of days) {
      const head = document.createElement("div");
      head.className = "week-day";
      head.setAttribute("role", "columnheader");
      const short = document.createElement("span");
      short.textContent = weekdayName(day.getDay(), "short");
      const date = document.createElement("span");
      date.className = "week-date";
      date.textContent = String(day.getDate());
      head.append(short, date);
      heads.appendChild(head);
    }
    for (let hour = 0; hour < 24; hour++) {
      const line = newRow();
      const label = document.createElement("div");
      label.className = "week-hour";
      label.setAttribute("role", "rowheader");
      label.textContent = String(hour).padStart(2, "0");
      line.appendChild(label);
      for (const day of days) {
        const slot = document.createElement("div");
        slot.className = "week-slot";
        slot.setAttribute("role", "gridcell");
        slot.dataset.day = String(day.getDay());
        slot.dataset.hour = String(hour);
        const column = days.indexOf(day);
        for (const { job, when } of bySlot.get(column * 24 + hour) || []) {
          // Past as the list's next start has it: a start at this very
          // minute is no longer the next one.
          const past = when <= now;
          if (!past && (weekNextStart === null || when < weekNextStart)) weekNextStart = when;
          const states = (job.active ? [] : ["disabled"]).concat(past ? ["already past"] : []);
          const chip = document.createElement("button");
          chip.type = "button";
          chip.className = "chip" + (job.active ? "" : " chip-disabled") + (past ? " chip-past" : "");
          chip.dataset.id = job.id;
          const time = document.createElement("span");
          time.className = "chip-time";
          time.textContent = String(when.getHours()).padStart(2, "0") + ":" + String(when.getMinutes()).padStart(2, "0");
          const name = document.createElement("bdi");
          name.className = "chip-name";
          name.textContent = nameText(job);
          chip.append(time, name);
          // Isolated, so that a name's direction marks cannot turn the time round.
          chip.title = "\u2068" + nameText(job) + "\u2069, " + timeFormat.format(when) +
            (states.length ? " (" + states.join(", ") + ")" : "");
          chip.setAttribute("aria-label", nameText(job) + ", " + weekdayName(day.getDay(), "long") + " " +
            timeFormat.format(when) + states.map((state) => ", " + state).join(""));
          chip.addEventListener("click", () => openJobDialog(job));
          chip.dataset.column = String(column);
          chip.dataset.index = String(weekColumns[column].length);
          chip.dataset.minutes = String(when.getHours() * 60 + when.getMinutes());
          chip.tabIndex = -1;
          weekColumns[column].push(chip);
          slot.appendChild(chip);
        }
        line.appendChild(slot);
      }
    }
    const chips = weekColumns.flat();
    // Tab reaches the chip last focused, else the next start to come (of an
    // enabled scan).
    const stop = (weekStop && chips.find((chip) => chip.dataset.id === weekStop.id &&
      chip.dataset.column === weekStop.column)) ||
      chips.find((chip) => !chip.classList.contains("chip-past") && !chip.classList.contains("chip-disabled")) || chips[0];
    if (stop) {
      stop.tabIndex = 0;
      if (hadFocus) stop.focus();
    }
    $("zone").textContent = browserZoneName();
    showHostZone(now);
  }

  // Where the host keeps another clock, the page says so, above the list
  // and the week: its starts move here when either clock changes.
  function showHostZone(now) {
    const entry = hostEntry(now.getTime());
    let text = "";
    if (clockFailure && !entry) {
      text = "The host's time zone could not be read (" + clockFailure.text +
        "), so its starts are shown as if it kept this browser's.";
    } else if (hostZoneDiffers(now.getTime())) {
      text = "The host runs them by its own clock (" + (entry && entry[2] && entry[2] !== "UTC" ? entry[2] + ", " : "") +
        offsetText(hostOffset(now.getTime())) + " now), on its own days.";
    }
    $("host-zone").hidden = !text;
    $("host-zone").textContent = " " + text;
    $("list-zone").hidden = !text;
    $("list-zone").textContent = "Times are in your time zone (" +
      browserZoneName() + "). " + text;
  }

  // The chip that the key moves to from chip, or null: up and down in its
  // day, left and right to the start nearest its time in the next day that
  // has any, Home and End to its day's first and last.
  function weekNeighbour(chip, key) {
    const column = Number(chip.dataset.column);
    const index = Number(chip.dataset.index);
    const own = weekColumns[column];
    if (key === "ArrowDown") return own[index + 1] || null;
    if (key === "ArrowUp") return own[index - 1] || null;
    if (key === "Home") return own[0];
    if (key === "End") return own[own.length - 1];
    if (key !== "ArrowRight" && key !== "ArrowLeft") return null;
    const step = key === "ArrowRight" ? 1 : -1;
    const minutes = Number(chip.dataset.minutes);
    for (let other = column + step; other >= 0 && other < weekColumns.length; other += step) {
      const chips = weekColumns[other];
      if (!chips.length) continue;
      let nearest = chips[0];
      for (const candidate of chips) {
        if (Math.abs(Number(candidate.dataset.minutes) - minutes) < Math.abs(Number(nearest.dataset.minutes) - minutes)) {
          nearest = candidate;
        }
      }
      return nearest;
    }
    return null;
  }

  function takeWeekStop(chip) {
    for (const other of $("week").querySelectorAll(".chip[tabindex='0']")) other.tabIndex = -1;
    chip.tabIndex = 0;
    weekStop = { id: chip.dataset.id, column: chip.dataset.column };
  }

  // ---- the dialogs ----------------------------------------------------------

  // A closed dialog gives the focus back to the control that opened it; if
  // that went meanwhile (its job deleted elsewhere), the focus would be left
  // on the page itself, so it goes where a redraw of the list or the week
  // would have put it.
  let opener = null;
  function rememberOpener() {
    const element = document.activeElement;
    const tr = element && element.dataset && element.dataset.control ? element.closest("#job-rows tr") : null;
    opener = tr ? { id: tr.dataset.id, control: element.dataset.control,
      index: Array.prototype.indexOf.call($("job-rows").rows, tr) }
      : element && element.closest && element.closest("#week") ? { week: true } : null;
  }

  function refocusOpener() {
    const from = opener;
    opener = null;
    // The focus left behind, on the page or in the dialog now closed.
    const left = document.activeElement;
    if (!from || (left && left !== document.body && !(left.closest("dialog") && !left.closest("dialog").open))) return;
    if (from.week) {
      ($("week").querySelector(".chip[tabindex='0']") || $("tab-week")).focus();
    } else {
      focusInList(from);
    }
  }

  function fillProfiles(selected) {
    const select = $("job-profile");
    select.replaceChildren();
    const names = profiles.slice();
    if (selected && !names.includes(selected)) names.unshift(selected);
    if (!selected) {
      // A job whose profile is gone (or a new one with no profile to offer):
      // nothing is chosen for the user, so Save asks for a choice instead
      // of quietly giving the job the first profile.
      const none = document.createElement("option");
      none.value = "";
      none.textContent = "Choose a scan profile";
      none.disabled = true;
      none.hidden = true;
      none.selected = true;
      select.appendChild(none);
    }
    for (const name of names) {
      const option = document.createElement("option");
      option.value = name;
      option.textContent = name;
      option.selected = name === selected;
      select.appendChild(option);
    }
  }

  function buildDayPicker() {
    const list = $("job-day-list");
    for (const day of DISPLAY_ORDER) {
      const label = document.createElement("label");
      label.className = "day";
      const box = document.createElement("input");
      box.type = "checkbox";
      box.name = "day";
      box.value = WEEKDAYS[day];
      box.id = "job-day-" + WEEKDAYS[day];
      const text = document.createElement("span");
      text.textContent = weekdayName(day, "short");
      label.title = weekdayName(day, "long");
      box.setAttribute("aria-label", weekdayName(day, "long"));
      label.append(box, text);
      list.appendChild(label);
    }
  }

  function syncDays() {
    $("job-days").disabled = !$("job-weekly").checked;
  }

  async function openJobDialog(job) {
    rememberOpener();
    editing = job || null;
    const profilesFailure = await loadProfiles();
    $("job-dialog-title").textContent = job ? "Edit scheduled scan" : "New scheduled scan";
    $("job-name").value = job ? job.name : "";
    fillProfiles(job ? job.profile : profiles[0]);
    $("job-daily").checked = !job || !job.weekly;
    $("job-weekly").checked = Boolean(job && job.weekly);
    for (const box of document.querySelectorAll("#job-day-list input")) {
      box.checked = Boolean(job && job.weekly && job.days.has(WEEKDAYS.indexOf(box.value)));
    }
    $("job-time").value = job && job.hour !== null
      ? String(job.hour).padStart(2, "0") + ":" + String(job.minute).padStart(2, "0")
      : "";
    $("job-active").checked = job ? job.active : true;
    $("job-error").hidden = true;
    if (profilesFailure) formError(profilesFailure);
    syncDays();
    $("job-dialog").showModal();
    $("job-name").focus();
  }

  function formError(text) {
    $("job-error").textContent = text;
    $("job-error").hidden = false;
  }

  // A time of day in the browser's zone as the instant it shows today, or,
  // when today's clock change skips it, on the nearest day that shows it.
  function startNearToday(hhmm) {
    const [hours, minutes] = hhmm.split(":").map(Number);
    let first = null;
    for (const offset of [0, 1, -1, 2, -2]) {
      const when = new Date();
      when.setDate(when.getDate() + offset);
      when.setHours(hours, minutes, 0, 0);
      if (when.getHours() === hours && when.getMinutes() === minutes) return when;
      first = first || when;
    }
    return first;
  }

  async function saveJob(event) {
    event.preventDefault();
    const name = $("job-name").value.trim();
    const time = $("job-time").value;
    const weekly = $("job-weekly").checked;
    const days = Array.from(document.querySelectorAll("#job-day-list input:checked")).map((box) => box.value);
    if (!name) return formError("Give the scan a name.");
    if (!$("job-profile").value) return formError("Choose a scan profile.");
    if (weekly && days.length === 0) return formError("Choose at least one day.");
    if (!/^\d\d:\d\d/.test(time)) return formError("Give a start time.");
    // Busy from here on, the wait for the host's offsets included, so that
    // a second press cannot send the change twice.
    const save = $("job-save");
    save.disabled = true;
    $("job-error").hidden = true;
    // The host keeps the time of day and the weekdays by its own clock: a
    // start in the browser's evening may be on the host's next day.
    const start = startNearToday(time);
    await coverHostClock([start.getTime()]);
    const shift = browserDay(start.getTime()) - hostWall(start.getTime()).day;
    const hostDays = days.map((day) => WEEKDAYS[(((WEEKDAYS.indexOf(day) - shift) % 7) + 7) % 7]);
    const payload = {
      name,
      scanprofile: $("job-profile").value,
      active: $("job-active").checked ? "true" : "false",
      frequency: { type: weekly ? "weekly" : "daily", days: weekly ? hostDays : [], time: start.toISOString() },
    };
    if (editing) payload.id = editing.id;
    // A change can wait long (up to 30 s for a database another program
    // holds): past a moment, the button says what it is waiting for.
    const slow = setTimeout(() => { save.textContent = "Saving\u2026"; }, 600);
    // A failure is told in the dialog, which would hide the page's notice;
    // in the notice once the dialog was closed meanwhile.
    const dialog = $("job-dialog");
    const ok = await change(editing ? "scheduler.modifyjob" : "scheduler.createjob", payload,
      (reply) => (dialog.open ? formError(failureText(reply)) : showFailure(reply)));
    clearTimeout(slow);
    save.textContent = "Save";
    save.disabled = false;
    if (ok) {
      dialog.close();
    } else if (dialog.open && !dialog.contains(document.activeElement)) {
      // The disabled Save button lost the focus (to the password prompt, or none).
      $("job-save").focus();
    }
  }

  let deleting = null;
  function confirmDelete(job) {
    rememberOpener();
    deleting = job;
    // The name in its own direction: marks in it must not turn the sentence round.
    const name = document.createElement("bdi");
    name.textContent = nameText(job);
    $("confirm-text").replaceChildren("“", name, "” will no longer run. This cannot be undone.");
    $("confirm-delete").hidden = false;
    $("confirm-cancel").textContent = "Cancel";
    $("confirm-dialog").showModal();
    $("confirm-cancel").focus();
  }

  async function deleteConfirmed(event) {
    event.preventDefault();
    const job = deleting;
    $("confirm-dialog").close();
    if (job) await change("scheduler.deletejob", { id: job.id });
  }

  // Resolves with the password typed, or null when cancelled.
  let passwordAnswer = null;
  // wrong: "typed" when the password just typed was refused, "held" when
  // the one this page held was (it was changed elsewhere), else null.
  function askPassword(wrong) {
    return new Promise((resolve) => {
      passwordAnswer = resolve;
      $("password-input").value = "";
      $("password-error").textContent = wrong === "held"
        ? "The password this page held is no longer accepted: it may have been changed. Type the current one."
        : "That password is wrong. Try again.";
      $("password-error").hidden = wrong === null;
      $("password-dialog").showModal();
      $("password-input").focus();
    });
  }

  function answerPassword(value) {
    const resolve = passwordAnswer;
    passwordAnswer = null;
    $("password-input").value = "";
    $("password-dialog").close();
    if (resolve) resolve(value);
  }

  function selectTab(which) {
    const tableSelected = which === "table";
    $("tab-table").setAttribute("aria-selected", String(tableSelected));
    $("tab-week").setAttribute("aria-selected", String(!tableSelected));
    $("tab-table").tabIndex = tableSelected ? 0 : -1;
    $("tab-week").tabIndex = tableSelected ? -1 : 0;
    $("view-table").hidden = !tableSelected;
    $("view-week").hidden = tableSelected;
  }

  // ---- start ---------------------------------------------------------------

  function start() {
    buildDayPicker();
    $("new-job").addEventListener("click", () => openJobDialog(null));
    $("job-form").addEventListener("submit", saveJob);
    $("job-cancel").addEventListener("click", () => $("job-dialog").close());
    $("job-daily").addEventListener("change", syncDays);
    $("job-weekly").addEventListener("change", syncDays);
    $("confirm-form").addEventListener("submit", deleteConfirmed);
    $("confirm-cancel").addEventListener("click", () => $("confirm-dialog").close());
    $("job-dialog").addEventListener("close", refocusOpener);
    $("confirm-dialog").addEventListener("close", refocusOpener);
    $("password-form").addEventListener("submit", (event) => {
      event.preventDefault();
      if ($("password-input").value) answerPassword($("password-input").value);
    });
    $("password-cancel").addEventListener("click", () => answerPassword(null));
    $("password-dialog").addEventListener("cancel", (event) => {
      event.preventDefault();
      answerPassword(null);
    });
    $("forget-password").addEventListener("click", () => {
      password = null;
      updateForgetButton();
      showNotice("The password is forgotten: the next change asks for it again.");
    });
    $("notice-close").addEventListener("click", () => { $("notice").hidden = true; });
    $("tab-table").addEventListener("click", () => selectTab("table"));
    $("tab-week").addEventListener("click", () => selectTab("week"));
    $("week").addEventListener("keydown", (event) => {
      const chip = event.target.closest(".chip");
      const next = chip && weekNeighbour(chip, event.key);
      if (!next) return;
      event.preventDefault();
      next.focus();  // and focusin takes the stop
    });
    $("week").addEventListener("focusin", (event) => {
      const chip = event.target.closest(".chip");
      if (chip) takeWeekStop(chip);
    });
    for (const tab of [$("tab-table"), $("tab-week")]) {
      tab.addEventListener("keydown", (event) => {
        if (event.key === "ArrowRight" || event.key === "ArrowLeft") {
          const other = tab.id === "tab-table" ? "week" : "table";
          selectTab(other);
          $("tab-" + other).focus();
          event.preventDefault();
        }
      });
    }
    // The next start moves on with the clock, the week with the day, and a
    // start drawn as to come is dimmed once it passes: starts fall on whole
    // minutes, and so does each tick (a moment after, so that the minute has
    // turned however the timer is late or early).
    const untilNextMinute = () => MINUTE_MS - (Date.now() % MINUTE_MS) + 50;
    const tick = async () => {
      try {
        await coverHostClock([Date.now()]);
        const now = new Date();
        const newDay = new Date(now).setHours(0, 0, 0, 0) !== weekFrom;
        // A job's time and days as shown are those of its start today.
        if (newDay && listed) jobs = sortedJobs(listed);
        if (jobs.length) renderTable();
        if (newDay || (weekNextStart !== null && now >= weekNextStart)) renderWeek();
      } finally {
        window.setTimeout(tick, untilNextMinute());
      }
    };
    window.setTimeout(tick, untilNextMinute());
    showBanner(true, false);
    loadProfiles().then((failure) => { if (failure) showNotice(failure); });
    connect();
  }

  start();
})();
