#!/usr/bin/env python3
"""The history-kept scenarios of tests/e2e/history_kept.sh: their steps for a terminal driver
(xterm_driver.py, tmux_driver.py, kitty_driver.py: one step language and one dump format), what
each dump must show, and the check of the dumps.

  history_check.py answers CALL...
      prints the fake Anthropic server's script (tests/support/fake_anthropic.py) of the answers
      the Python calls make, in order: lists(COUNT, ITEMS), code(LINES), paragraph(WORDS),
      tool(COMMAND), text(TEXT); each answer's tokens carry its number in the script.
  history_check.py build DIR ANSWERS.json STATEMENT...
      runs the Python statements over the helpers of Scenario below (shell(300), ready(),
      ask(), resize(90, 30), settle("narrower"), ...) and writes DIR/scenario.json for the
      driver and DIR/expect.json with what each dump is to show, as the steps left it; the
      steps end with quitting the command.
  history_check.py check DIR
      checks every DIR/dump-*.json against DIR/expect.json, and DIR/out.bin (the driver's
      recording, when there is one) against its marks; prints the first problem on the first
      line, then the others and the first failing dump, and exits 1; prints nothing when clean.

A dump is clean when its whole history, wrapped rows joined, holds:
- each shell line ("shell line NNN") and each answer token (a1-0001, c1-0001, p1-0001, r1-0001:
  a letter, the answer's number, a dash and four digits) given so far exactly once, and no other;
- one banner (a row starting with "╭") per conversation;
- the live viewport once: one input line ("›" first) and one footer ("  suggest · auto-compact …")
  and no status line ("ESC to interrupt"); or, under an approval prompt, its question and first
  answer once, the agent's status line once, and no input line or footer;
- no row of the completion popup or the session picker;
- no rule row ("─" only) but the live viewport's two, and those at the dump's width;
- no run of blank rows that zarn wrote: from the first banner to the last row with text, no two
  blank rows in a row.
The recording after the first resize holds no ESC[2J or ESC[3J.
"""
import collections
import json
import os
import re
import sys

TOKEN = re.compile(r"\b[acpr]\d+-\d{4}\b")
SHELL_LINE = re.compile(r"shell line \d{3}")
BANNER = re.compile("^╭")
BANNER_END = re.compile("^╰")
INPUT_LINE = re.compile("^›")
FOOTER = re.compile("^  suggest · ")  # cut at narrow widths
STATUS = re.compile("ESC to interrupt")
RULE = re.compile("─+")
# The completion popup's and the session picker's rows: the selected one starts with "▸ ".
POPUP_ROW = re.compile(r"^(▸ |  )(/[a-z]|[0-9a-f]{8} +\d\d-\d\d \d\d:\d\d)")
QUESTION = re.compile(r"— approve\?$")
FIRST_CHOICE = re.compile(r"^ › Yes, proceed  \(y\)$")
SETTLE_S = 1.5


# --- the answers ---------------------------------------------------------------------------------

class Answers:
    """The fake server's answers, numbered in order; streamed in pieces so that resizes can fall
    inside them."""

    def __init__(self):
        self.answers = []

    def number(self):
        return len(self.answers) + 1

    def lists(self, count, items, delay=0.01):
        """Answers of ITEMS list items each ("- a1-0001 item 1 of answer 1"), 20 items a piece."""
        for _ in range(count):
            n = self.number()
            lines = [f"- a{n}-{i:04d} item {i} of answer {n}\n" for i in range(1, items + 1)]
            self.answers.append({"delay": delay, "text": ["".join(lines[i:i + 20]) for i in range(0, items, 20)]})

    def code(self, lines, delay=0.04):
        """A fenced C++ block of LINES short lines, 4 a piece."""
        n = self.number()
        rows = ["Here it is:\n\n```cpp\n"] + [f"int v{i:04d} = {i};  // c{n}-{i:04d}\n" for i in range(1, lines + 1)]
        rows.append("```\n")
        self.answers.append({"delay": delay, "text": ["".join(rows[i:i + 4]) for i in range(0, len(rows), 4)]})

    def paragraph(self, words, delay=0.03):
        """One paragraph of WORDS words ("p1-0001 p1-0002 ..."), 25 a piece."""
        n = self.number()
        text = [f"p{n}-{i:04d} " for i in range(1, words)] + [f"p{n}-{words:04d}.\n"]
        self.answers.append({"delay": delay, "text": ["".join(text[i:i + 25]) for i in range(0, words, 25)]})

    def tool(self, command):
        """A shell call, which waits for the user's consent in approval mode "suggest"."""
        self.answers.append({"tool_use": [{"id": f"toolu_{self.number()}", "name": "shell",
                                           "input": {"command": command}}]})

    def text(self, text):
        self.answers.append({"text": text})


def answers_script(calls):
    answers = Answers()
    helpers = {name: getattr(answers, name) for name in ("lists", "code", "paragraph", "tool", "text")}
    for call in calls:
        exec(call, helpers)
    return json.dumps({"answers": answers.answers})


# --- the scenarios' steps ------------------------------------------------------------------------

def tokens_of(answer):
    text = answer.get("text", [])
    return TOKEN.findall(text if isinstance(text, str) else "".join(text))


class Scenario:
    """Steps and, for each dump, what it is to show by then."""

    def __init__(self, directory, answers):
        self.dir = directory
        self.answers = answers
        self.steps = []
        self.dumps = {}
        self.state = {"shell": 0, "answered": 0, "extra_tokens": [], "banners": 1, "viewport": "input",
                      "after": [], "under_banner": False}
        self.marks = {"asks_after_resizes": []}
        self.resizes = 0

    # Steps as they are.
    def step(self, **step):
        self.steps.append(step)

    def shell(self, count):
        self.step(shell=count)
        self.state["shell"] = count

    def sh(self, command):
        self.step(sh=command)

    def ready(self):
        self.step(start=True)
        self.wait("^›", screen=True, timeout=15)

    def wait(self, pattern, **options):
        self.step(wait=pattern, **options)

    def gone(self, pattern, **options):
        self.step(wait=pattern, absent=True, **options)

    def keys(self, text):
        self.step(type=text)

    def enter(self):
        self.step(enter=True)

    def sleep(self, seconds):
        self.step(sleep=seconds)

    def resize(self, cols, rows):
        self.step(resize=[cols, rows])
        self.resizes += 1

    # A person's doings.
    def send(self, text):
        """Types the message once the input line is empty, and Enter once it shows."""
        self.wait("^› ?$", screen=True)
        self.keys(text)
        self.wait(f"^› {re.escape(text)}$", screen=True)
        self.sleep(0.3)
        self.enter()

    def ask(self, text=None, idle=True, poll=None):
        """Sends a message and waits for the next answer's last token (with idle, also until the
        agents are done); the answer counts from then on."""
        number = self.state["answered"] + 1
        self.send(text or f"@alice question {number}")
        self.answer_shown(poll)
        if idle:
            self.gone(STATUS.pattern, screen=True, timeout=20)

    def answer_shown(self, poll=None):
        answer = self.answers[self.state["answered"]]
        last = tokens_of(answer)[-1]
        self.wait(rf"\b{last}\b", timeout=20, **({"poll": poll} if poll else {}))
        self.state["answered"] += 1

    def drag(self, pauses=False):
        """A window edge dragged from 100x30: 64 sizes 20 ms apart, narrower and back, twice; with
        pauses, a hand that stops for 0.17 to 0.3 s now and then. It ends at 100x30."""
        stops = [0.17, 0.3, 0.22, 0.25]
        sizes = [(100 - i, 30 - i % 4) for i in range(1, 33)] + [(68 + i, 30 - i % 4) for i in range(1, 33)]
        for n, (cols, rows) in enumerate(sizes * 2):
            self.resize(cols, rows)
            self.sleep(stops[n // 11 % 4] if pauses and n % 11 == 10 else 0.02)

    def narrowings(self, count=7, by=4, start=100, rows=30, gap=SETTLE_S):
        for n in range(1, count + 1):
            self.resize(start - by * n, rows)
            self.settle(f"{start - by * n}_columns", gap)

    def settle(self, name, seconds=SETTLE_S):
        """Time for the size to settle, then a dump to check."""
        self.sleep(seconds)
        self.dump(name)

    def dump(self, name):
        path = f"dump-{len(self.dumps) + 1:02d}-{name}.json"
        self.step(dump=os.path.join(self.dir, path))
        self.dumps[path] = self.expected()

    # What the dumps from here on are to show.
    def expect(self, **changes):
        self.state.update(changes)

    def after(self, earlier, later):
        """The last row matching `later` comes after the last one matching `earlier`."""
        self.state["after"] = self.state["after"] + [[earlier, later]]

    def answered(self, count):
        """The next COUNT answers count from here on (answers that ask() did not wait for)."""
        self.state["answered"] += count

    def asks_after_this_resize(self):
        """The command queries the cursor between the last resize so far and the next one."""
        self.marks["asks_after_resizes"].append(self.resizes - 1)

    def expected(self):
        tokens = [token for answer in self.answers[:self.state["answered"]] for token in tokens_of(answer)]
        return {"shell": self.state["shell"], "tokens": tokens + self.state["extra_tokens"],
                **{key: self.state[key] for key in ("banners", "viewport", "after", "under_banner")}}


def build(directory, answers_path, statements):
    with open(answers_path) as f:
        answers = json.load(f)["answers"]
    scenario = Scenario(directory, answers)
    helpers = {name: getattr(scenario, name) for name in dir(scenario) if not name.startswith("_")}
    for statement in statements:
        exec(statement, {**helpers, "re": re, "STATUS": STATUS.pattern})
    scenario.step(quit=True)
    with open(os.path.join(directory, "scenario.json"), "w") as f:
        json.dump(scenario.steps, f)
    with open(os.path.join(directory, "expect.json"), "w") as f:
        json.dump({"dumps": scenario.dumps, **scenario.marks}, f)


# --- the check -----------------------------------------------------------------------------------

def once(what, found, want):
    counts, wanted = collections.Counter(found), collections.Counter(want)
    missing = sorted(w for w in wanted if counts[w] < wanted[w])
    doubled = sorted(w for w in counts if counts[w] > wanted[w] and w in wanted)
    unexpected = sorted(w for w in counts if w not in wanted)
    if missing or doubled or unexpected:
        return [f"{what}: {len(missing)} missing {missing[:4]}, {len(doubled)} more than once {doubled[:4]}, "
                f"{len(unexpected)} unexpected {unexpected[:4]}"]
    return []


def indexes(lines, pattern):
    return [n for n, line in enumerate(lines) if pattern.search(line)]


def count_problems(lines, expect):
    want = [("banners", BANNER, expect["banners"]), ("popup rows", POPUP_ROW, 0)]
    if expect["viewport"] == "approval":  # the agent's status line stays above the prompt
        want += [("status lines", STATUS, 1), ("input lines", INPUT_LINE, 0), ("footers", FOOTER, 0),
                 ("approval questions", QUESTION, 1), ("approval first answers", FIRST_CHOICE, 1)]
    else:
        want += [("status lines", STATUS, 0), ("input lines", INPUT_LINE, 1), ("footers", FOOTER, 1)]
    problems = []
    for what, pattern, number in want:
        found = indexes(lines, pattern)
        if len(found) != number:
            at = f" (lines {', '.join(str(n + 1) for n in found[:4])})" if found else ""
            problems.append(f"{len(found)} {what}{at}, expected {number}")
    return problems


def layout_problems(dump, expect):
    lines, problems = dump["lines"], []
    rules = [n for n, line in enumerate(lines) if RULE.fullmatch(line)]
    if len(rules) > 2 or any(len(lines[n]) != dump["cols"] for n in rules):
        problems.append(f"rule rows of widths {[len(lines[n]) for n in rules]} (lines {[n + 1 for n in rules][:6]}), "
                        f"the width being {dump['cols']}")
    banners = indexes(lines, BANNER)
    written = [n for n, line in enumerate(lines) if line]
    if banners and written:
        run = 0
        for n in range(banners[0], written[-1] + 1):
            run = run + 1 if not lines[n] else 0
            if run == 2:
                problems.append(f"blank rows in a row from line {n} (after {lines[n - 2][:40]!r})")
                break
    ends = indexes(lines, BANNER_END)
    if expect["under_banner"] and ends:
        below = [n for n in rules if n > ends[-1]]
        if not below or below[0] - ends[-1] > 2:
            problems.append(f"the input box is {below[0] - ends[-1] - 1 if below else 'not'} rows under the banner")
    for earlier, later in expect["after"]:
        first, second = indexes(lines, re.compile(earlier)), indexes(lines, re.compile(later))
        if not first or not second or second[-1] < first[-1]:
            problems.append(f"/{later}/ (line {second[-1] + 1 if second else '-'}) is not after /{earlier}/ "
                            f"(line {first[-1] + 1 if first else '-'})")
    return problems


def problems_of(dump, expect):
    lines = dump["lines"]
    text = "\n".join(lines)
    return (once("shell lines", SHELL_LINE.findall(text), [f"shell line {n:03d}" for n in range(1, expect["shell"] + 1)])
            + once("answer tokens", TOKEN.findall(text), expect["tokens"])
            + count_problems(lines, expect) + layout_problems(dump, expect))


def recording_problems(directory, expect):
    path = os.path.join(directory, "out.bin")
    if not os.path.exists(path) or not os.path.exists(path + ".marks.json"):
        return []
    with open(path, "rb") as f:
        recorded = f.read()
    with open(path + ".marks.json") as f:
        resizes = json.load(f)["resizes"]
    problems = []
    after = recorded[resizes[0][0]:] if resizes else b""
    for name, escape in (("ESC[2J", b"\x1b[2J"), ("ESC[3J", b"\x1b[3J")):
        if escape in after:
            problems.append(f"{after.count(escape)} {name} written after the first resize")
    for index in expect.get("asks_after_resizes", []):
        if index >= len(resizes):
            problems.append(f"resize {index + 1} was not made")
            continue
        end = resizes[index + 1][0] if index + 1 < len(resizes) else len(recorded)
        if b"\x1b[6n" not in recorded[resizes[index][0]:end]:
            problems.append(f"no cursor query after resize {index + 1} (to {resizes[index][1]}x{resizes[index][2]})")
    return problems


def shown(dump):
    """The history's first lines and the screen's last rows (W: wraps on, >: the cursor's)."""
    top = "\n".join(f"  {n + 1:5}|{line}" for n, line in enumerate(dump["lines"][:8]))
    rows = dump["rows"]
    last = "\n".join(f"  {y:3}{'W' if y in dump['wrapped'] else ' '}{'>' if y == dump['cursor'][1] else ' '}|"
                     + dump["screen"][y] for y in range(max(0, rows - 18), rows))
    where = "{cols}x{rows}, cursor {cursor}, baseY {baseY}".format(**dump)
    return (f"  {len(dump['lines'])} lines at {where}; the history's top:\n{top}\n"
            f"  the screen's last 18 rows:\n{last}")


def check(directory):
    with open(os.path.join(directory, "expect.json")) as f:
        expect = json.load(f)
    # What the recording shows first: a query missing after a resize explains the dumps after it.
    report, first = recording_problems(directory, expect), None
    for name, wanted in expect["dumps"].items():
        path = os.path.join(directory, name)
        if not os.path.exists(path):
            report.append(f"{name}: not taken")
            continue
        with open(path) as f:
            dump = json.load(f)
        if problems := problems_of(dump, wanted):
            report.append(name.removeprefix("dump-").removesuffix(".json") + ": " + "; ".join(problems))
            first = first or dump
    if report:
        print("\n".join(report) + ("\n" + shown(first) if first else ""))
        return 1
    return 0


def main():
    args = sys.argv[1:]
    if args[:1] == ["answers"]:
        print(answers_script(args[1:]))
        return 0
    if len(args) >= 3 and args[0] == "build":
        return build(args[1], args[2], args[3:])
    if len(args) == 2 and args[0] == "check":
        return check(args[1])
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main())
