#!/usr/bin/env python3
"""Renders docs/reliability.md from the figures the test runs leave behind.

Reads, in the figures folder (`make reliability` fills build/reliability):
  fault_injection.json  the countdown fault injection (tests/scenario/fault_injection_test.cpp)
  nodes.json            the load test of many nodes (tests/e2e/test_nodes.py)
  attacks.json          a hostile caller and an odd door folder (tests/e2e/test_flood.py,
                        tests/e2e/test_attacks.py, the linked folders of test_nodes.py),
                        strangers at kvlhost (tests/e2e/test_host_attacks.py)
  scenario.json         GoogleTest's report of the scenario tests (bad-input table among them)
  e2e.xml               ctest's JUnit report of the end-to-end tests
and the fuzz smoke's summary (tests/fuzz/run.sh writes build-fuzz/fuzz-runs/summary.txt).
A figure that is missing is said to be missing, with where it comes from; nothing is made up.

Usage: reliability_report.py [--figures DIR] [--fuzz SUMMARY] [--out FILE]
"""
import argparse
import datetime
import json
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

FILE_KINDS = [  # figure key, failure code, what the platform answered
    ("missing", 53, "file not found"),
    ("permission", 70, "permission denied"),
    ("full_disk", 61, "disk full"),
    ("past_end", 62, "input past end of file"),
]

LOCATIONS = {  # door/locations.h
    100: "KVL.CFG read", 110: "KVL.CFG short", 200: "drop file read", 300: "line open",
    400: "KVL.SCO read", 410: "KVL.SCO parse", 420: "KVL.CFG re-read", 430: "score lock",
    440: "KVL.SCO re-read at save", 450: "KVL.SCO write", 500: "KVL.TXT read",
    600: "colour bulletin", 610: "plain bulletin",
}

E2E = [  # ctest name, what it tries, where
    ("e2e_test_nodes", "load", "eight nodes on one KVL.SCO", "tests/e2e/test_nodes.py"),
    ("e2e_test_faults", "faults", "real files: a kill during a save, a full tmpfs, two nodes "
     "saving at once, a missing or broken KVL.SCO", "tests/e2e/test_faults.py"),
    ("e2e_test_security", "inputs", "security checks: caller and file bytes on the sysop's "
     "terminal, the new KVL.SCO's mode and owner, where the door writes",
     "tests/e2e/test_security.py"),
    ("e2e_test_flood", "attacks", "a hostile caller: 100 MB floods at a prompt on a "
     "pseudo-terminal, on standard input and over telnet; telnet option changes whose replies "
     "are never taken", "tests/e2e/test_flood.py"),
    ("e2e_test_attacks", "attacks", "an odd door folder: a FIFO at each file, a device and a "
     "FIFO as bulletins, read-only files, a refused lock file, hang-ups in the lock wait, "
     "signals", "tests/e2e/test_attacks.py"),
    ("e2e_test_host_attacks", "attacks", "strangers at kvlhost: idle connections, guessers from "
     "one address and from many, a name of KVL.SCO, a registration flood, 99 log-ins at once, "
     "signals", "tests/e2e/test_host_attacks.py"),
]


def load_json(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def when(path):
    t = datetime.datetime.fromtimestamp(os.path.getmtime(path))
    return t.strftime("%Y-%m-%d %H:%M")


def run_time(folder):
    """When the figures were written: the newest file in their folder."""
    try:
        paths = [os.path.join(folder, n) for n in os.listdir(folder)]
    except OSError:
        paths = []
    return when(max(paths, key=os.path.getmtime)) if paths else "no figures"


def gtest_results(report):
    """{suite: [(test, file, passed)]} from a GoogleTest JSON report."""
    out = {}
    for suite in (report or {}).get("testsuites", []):
        for t in suite.get("testsuite", []):
            passed = not t.get("failures") and t.get("result") == "COMPLETED"
            out.setdefault(suite["name"], []).append(
                (t["name"], os.path.relpath(t.get("file", ""), ROOT), passed))
    return out


def junit_results(path):
    """{ctest name: (status, seconds, tests run, skipped)} from ctest's JUnit report."""
    try:
        root = ET.parse(path).getroot()
    except (OSError, ET.ParseError):
        return {}
    out = {}
    for case in root.iter("testcase"):
        text = case.findtext("system-out") or ""
        ran = re.findall(r"^Ran (\d+) tests?", text, re.M)
        skipped = re.findall(r"skipped=(\d+)", text)
        status = case.get("status")
        if case.find("failure") is not None:
            status = "fail"
        row = (status, float(case.get("time", 0)), int(ran[-1]) if ran else None,
               int(skipped[-1]) if skipped else 0)
        name = case.get("name")
        # The flood file's cases run as tests of their own: one row for the file.
        if name.startswith("e2e_flood_"):
            name = "e2e_test_flood"
            if name in out:
                old = out[name]
                row = ("fail" if "fail" in (old[0], row[0]) else row[0], old[1] + row[1],
                       (old[2] or 0) + (row[2] or 0), old[3] + row[3])
        out[name] = row
    return out


def fuzz_rows(path):
    """The rows of the fuzz smoke's summary: dicts by its header's column names."""
    try:
        with open(path) as f:
            lines = [line.split() for line in f if line.strip()]
    except OSError:
        return None
    if not lines:
        return None
    head = lines[0]
    return [dict(zip(head, row)) for row in lines[1:] if len(row) >= len(head)]


def commit():
    try:
        return subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"],
                              capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def verdict(passed):
    return "passed" if passed else "**FAILED**"


def render(args):
    figs_dir = args.figures
    faults = load_json(os.path.join(figs_dir, "fault_injection.json"))
    nodes = load_json(os.path.join(figs_dir, "nodes.json"))
    attacks = load_json(os.path.join(figs_dir, "attacks.json")) or {}
    scenario = gtest_results(load_json(os.path.join(figs_dir, "scenario.json")))
    e2e = junit_results(os.path.join(figs_dir, "e2e.xml"))
    fuzz = fuzz_rows(args.fuzz)
    fault_tests = scenario.get("FaultInjectionTest", [])
    faults_passed = bool(fault_tests) and all(p for _, _, p in fault_tests)
    bad_input = [(s, t, p) for s, tests in scenario.items() for t, f, p in tests
                 if f.endswith("bad_input_test.cpp")]

    out = []
    w = out.append
    w("# Reliability: what was tried and what it showed")
    w("")
    w("Generated by `tests/reliability_report.py` from the figures of the last "
      "`make reliability` run (%s, commit %s); do not edit by hand."
      % (run_time(figs_dir), commit()))
    w("")
    w("## What was tried")
    w("")
    w("| Area | What | How much | Result |")
    w("|---|---|---|---|")
    rows = []  # one per thing tried; shown grouped by area
    add = rows.append

    # Inputs: fuzzing, the bad-input table, the security checks.
    if fuzz is None:
        add("| inputs | fuzz targets (tests/fuzz/) | no figures: `make fuzz-smoke` writes them to "
          "`%s` | not run |" % os.path.relpath(args.fuzz, ROOT))
    else:
        for row in fuzz:
            add("| inputs | fuzz target `fuzz_%s` | %s executions in %s s, %s seeds, corpus %s | "
              "%s |" % (row["target"], row.get("executions", "-"), row.get("seconds", "-"),
                        row.get("seeds", "-"), row.get("corpus", "-"),
                        "no fault" if row.get("result") == "ok" else "**%s**" % row.get("result")))
    if bad_input:
        failed = [t for _, t, p in bad_input if not p]
        add("| inputs | bad-input table (tests/scenario/bad_input_test.cpp) | %d tests | %s |"
          % (len(bad_input), "all passed" if not failed else "**failed: %s**" % ", ".join(failed)))
    else:
        add("| inputs | bad-input table (tests/scenario/bad_input_test.cpp) | no results in "
          "scenario.json | not run |")

    # Faults in the simulated platform.
    if faults:
        for key, code, what in FILE_KINDS:
            points = faults.get("file_%s_points" % key)
            failed = faults.get("file_%s_failed" % key)
            also = faults.get("file_%s_log_failing_points" % key)
            add("| faults | the Nth file operation fails with %d (%s), N = 1 ... | %s points "
              "(%s to the error handler, %s passed by), and %s more with DPERR.LOG failing too | "
              "%s |" % (code, what, points, failed, points - failed, also,
                        verdict(faults_passed)))
        add("| faults | the carrier lost at the Nth write to the caller, N = 1 ... | %s points "
          "(%s of them after the save) | %s |"
          % (faults.get("carrier_points"), faults.get("carrier_after_save"),
             verdict(faults_passed)))
        add("| faults | the carrier lost at each write while a failure is reported | %s points | "
          "%s |" % (faults.get("handler_carrier_points"), verdict(faults_passed)))
    else:
        add("| faults | countdown fault injection (tests/scenario/fault_injection_test.cpp) | no "
          "figures: fault_injection.json missing | not run |")

    # End-to-end: load, real-file faults, security.
    for name, area, what, where in E2E:
        status = e2e.get(name)
        if area == "load" and nodes:
            what = "%d nodes on one KVL.SCO, %d games each" % (nodes["nodes"],
                                                               nodes["games_per_node"])
        if status is None:
            add("| %s | %s (%s) | no result in e2e.xml | not run |" % (area, what, where))
            continue
        st, secs, ran, skipped = status
        much = "%s tests" % ran if ran is not None else "-"
        if skipped:
            much += ", %d skipped here" % skipped
        if area == "load" and nodes:
            much = ("%d games, %d rounds, %d bankruptcies, %d records at the end, %.0f s"
                    % (nodes["games"], nodes["rounds"], nodes["bankruptcies"],
                       nodes["records_at_end"], nodes["seconds"]))
        add("| %s | %s (%s) | %s | %s |" % (area, what, where, much, verdict(st == "run")))
    order = ["inputs", "faults", "load", "attacks"]
    out.extend(sorted(rows, key=lambda r: order.index(r.split("|")[1].strip())))
    w("")

    # Figures in detail.
    w("## Figures")
    w("")
    if faults:
        w("A whole remote call (start-up, the score listing, the instructions, ten rounds, "
          "the save, the score listing again, both bulletins, the closing screen) makes %s file "
          "operations and %s writes to the caller. Each fault point is one run of that call "
          "with one fault injected." % (faults["call_file_operations"], faults["call_writes"]))
        w("")
        w("| Failure | Fault points | To the error handler | Logged at (DPERR.LOG location) |")
        w("|---|---|---|---|")
        for key, code, what in FILE_KINDS:
            locs = faults.get("file_%s_locations" % key, [])
            w("| %d %s | %s | %s | %s |" % (
                code, what, faults.get("file_%s_points" % key),
                faults.get("file_%s_failed" % key),
                ", ".join("%d %s" % (l, LOCATIONS.get(l, "")) for l in locs)))
        total = sum(v for k, v in faults.items() if k.endswith("_points"))
        w("| carrier lost | %s | - | - |" % faults.get("carrier_points"))
        w("| carrier lost while reporting a failure | %s | %s | - |"
          % (faults.get("handler_carrier_points"), faults.get("handler_carrier_points")))
        w("")
        w("Fault points tried in all: %d." % total)
        w("")
    if nodes:
        w("Load: %d door processes at once in one folder, each with its own NODEn.CFG, "
          "DOORn.SYS and COMn link to a pseudo-terminal, no console; %d games in all (%d per "
          "node, one call each), %d rounds, %d games ending in bankruptcy; every game's save "
          "released on all nodes together; %d records in KVL.SCO at the end; %d calls failed; "
          "%.1f s." % (nodes["nodes"], nodes["games"], nodes["games_per_node"], nodes["rounds"],
                       nodes["bankruptcies"], nodes["records_at_end"], nodes["failed_calls"],
                       nodes["seconds"]))
        w("")
        many = nodes.get("many")
        if many:
            w("Many nodes: %d door processes on DOOR32.SYS handles, one game each, the end of "
              "every game released on all together: %d games, %d lost; the save (the game's "
              "last Enter to the question after it) took %.1f ms at the median and %.1f ms "
              "at the 99th percentile." % (many["nodes"], many["games"], many["lost"],
                                             many["save_median_ms"], many["save_p99_ms"]))
            w("")
    if attacks:
        w("Attacks (from attacks.json; resident size read from /proc while each ran, the "
          "limit 32 MB):")
        w("")
        w("| Attack | Figure |")
        w("|---|---|")
        for kind in ("pty", "stdin", "telnet"):
            f = attacks.get("flood_" + kind)
            if f:
                w("| %d MB flood at a prompt, %s | peak resident %d KB, %.1f s; the call went "
                  "on |" % (f["mb"], {"pty": "a pseudo-terminal as COM1",
                                      "stdin": "standard input (a COM1 link to /dev/stdin)",
                                      "telnet": "a DOOR32.SYS telnet socket"}[kind],
                            f["peak_kb"], f["seconds"]))
        f = attacks.get("reply_flood")
        if f:
            w("| telnet DONT ECHO / DO ECHO, never reading the replies | %d KB sent, peak "
              "resident %d KB; the call ended as a stalled line after %.1f s |"
              % (f["sent_kb"], f["peak_kb"], f["seconds"]))
        f = attacks.get("linked_folders")
        if f:
            w("| %d nodes in two folders, KVL.SCO shared through a link | %d games, %d lost |"
              % (f["nodes"], f["games"], f["last_games_lost"]))
        f = attacks.get("fifo_at_each_file")
        if f:
            w("| a FIFO at each file | %s: each refused (75 logged, DPERR.LOG itself passed "
              "over) |" % ", ".join("%s ended in %.2f s" % kv for kv in sorted(f.items())))
        f = attacks.get("hang_up_in_lock_wait_seconds")
        if f:
            w("| a hang-up while the save waits for the lock | %s: a lost carrier, "
              "nothing logged |" % ", ".join("%s ended in %.2f s" % kv for kv in sorted(f.items())))
        f = attacks.get("signals_ending_the_call")
        if f:
            w("| signals whose default ends a process | %s: each ended the call as SIGTERM "
              "does, both terminals given back |" % ", ".join(f))
        f = attacks.get("idle_connections")
        if f:
            w("| kvlhost: %d idle connections from one address, then %d from %d addresses "
              "filling every log-in slot | the oldest nameless one gave its slot up each "
              "time; the real caller (inetutils-telnet) logged in, %.2f s from the password "
              "to the welcome |" % (f["from_one_address"], f["from_forty_addresses"],
                                    f["from_forty_addresses"], f["real_caller_log_in_seconds"]))
        f = attacks.get("guesser_at_the_same_address")
        if f:
            w("| kvlhost: a guesser at the caller's own address, %d wrong tries on the name "
              "before | the right password got in %.2f s after its Enter (at most the name's "
              "wait, 30 s); no caller was hung up |" % (f["wrong_tries_before"],
                                                      f["right_password_in_seconds"]))
        f = attacks.get("rotating_guessers")
        if f:
            w("| kvlhost: %d connections guessing one name from rotating 127.x addresses "
              "for %d s | %d guesses (%d a minute; 222 a minute before the per-name waits) |"
              % (f["connections"], f["seconds"], f["guesses"], f["per_minute"]))
        f = attacks.get("registration_flood")
        if f:
            w("| kvlhost: %d registrations attempted from one address in %.1f s | %d joined, "
              "%d told the address's hour is used up, %d told the board is busy; %d log "
              "lines in all |" % (f["attempts"], f["seconds"], f["joined"], f["refused"],
                                  f["busy"], f["log_lines"]))
        f = attacks.get("log_ins_at_once")
        if f:
            w("| kvlhost: %d log-ins checking a password at once, --hashers %d | peak "
              "proportional size of the host and all its calls %d KB (%d MiB of hashing "
              "allowed) |" % (f["log_ins"], f["hashers"], f["peak_pss_kb"], 64 * f["hashers"]))
        f = attacks.get("busy_senders")
        if f:
            w("| kvlhost: %d callers refused as busy that keep sending, %.1f s | each heard the "
              "board is busy (%d) and was closed; the host used %.2f CPU s (98%% of a core "
              "before) |" % (f["connections"], f["seconds"], f["refused"],
                            f["host_cpu_seconds"]))
        f = attacks.get("host_signals")
        if f:
            w("| kvlhost: signals whose default ends a process, a door and a log-in up | %s: "
              "each ended the host with status 0, every call hung up, no process left |"
              % ", ".join(f))
        w("")
    if fuzz is not None:
        w("Fuzzing (smoke run of %s, from `%s`):" % (when(args.fuzz),
                                                   os.path.relpath(args.fuzz, ROOT)))
        w("")
        w("| Target | Seeds | Executions | Seconds | Executions/s | Corpus | Result |")
        w("|---|---|---|---|---|---|---|")
        for row in fuzz:
            w("| `fuzz_%s` | %s | %s | %s | %s | %s | %s |" % (
                row["target"], row.get("seeds"), row.get("executions"), row.get("seconds"),
                row.get("exec/s"), row.get("corpus"), row.get("result")))
        w("")

    # What each showed.
    w("## What each showed")
    w("")
    if faults:
        if faults_passed:
            w("- Every fault run ended through the door's own exits: no exception escaped the "
              "call, no run hit the simulated wait limit, the line was closed with DTR up. Each "
              "failure that reached the error handler left exactly one DPERR.LOG line with the "
              "injected code (none when the log's own append failed too). KVL.SCO and both "
              "bulletins were always either as before the call or exactly as the untouched call "
              "wrote them, and no other file appeared.")
            seen = set()
            for k, _, _ in FILE_KINDS:
                seen |= set(faults.get("file_%s_locations" % k, []))
            for k, code, what in FILE_KINDS:
                missed = sorted(seen - set(faults.get("file_%s_locations" % k, [])))
                if not missed:
                    continue
                places = ", ".join("%d (%s)" % (l, LOCATIONS.get(l, "?")) for l in missed)
                why = (": with KVL.SCO gone at the save the door writes it afresh from the "
                       "call's own table, by design, and the call ends as the untouched one does"
                       if missed == [440] and code == 53 else "")
                w("- %d %s never reached the error handler at %s%s." % (code, what, places, why))
            w("- A lost carrier at any write ended the call with the carrier-loss exit; "
              "nothing was logged, and the file stood as before or as saved.")
        else:
            failed = [t for t, _, p in fault_tests if not p]
            w("- **Fault injection failed**: %s (see the test's output)." % ", ".join(failed))
    if nodes:
        st = e2e.get("e2e_test_nodes")
        if st and st[0] == "run":
            w("- Load: every game's final balance, read off the caller's screens (each round's "
              "Account header and outcome), was the balance the next game of that node "
              "started from, and the last game's was the caller's record at the end; no "
              "DPERR.LOG, every door exited 0, wrote nothing to its non-terminal output, and "
              "left no temporary file beside KVL.SCO.")
        elif st:
            w("- **The load test failed**: see its ctest output.")
    for name, passed, failed in (
            ("e2e_test_flood", "Floods: the door's resident size stayed flat under every "
             "flood, each call went on afterwards, and a caller who never took the telnet "
             "replies was ended as a stalled line.", "**The flood tests failed**"),
            ("e2e_test_attacks", "Odd folders: no FIFO blocked the door and none was replaced; "
             "a device bulletin was written in place; read-only files were refused with 70 "
             "and kept; a refused lock file gave 70; a hang-up or SIGHUP in the lock wait "
             "ended the call at once with nothing logged; every signal that would end the "
             "process ended the call as SIGTERM does, and SIGTSTP gave both terminals back "
             "and took them again on SIGCONT (ignored without a console).",
             "**The odd-folder tests failed**"),
            ("e2e_test_host_attacks", "kvlhost's strangers: idle connections never kept a "
             "real caller out, a guesser never kept out the right password nor hung anyone "
             "up, guesses on one name were slowed whatever the address, a KVL.SCO name "
             "without an account could not be joined and Bob\"s was Bob's, one address got 3 "
             "new callers however many it tried, and every ending signal stopped the host "
             "cleanly.", "**The kvlhost attack tests failed**")):
        st = e2e.get(name)
        if st:
            w("- %s" % (passed if st[0] == "run" else failed + ": see its ctest output."))
    if fuzz is not None:
        bad = [r["target"] for r in fuzz if r.get("result") != "ok"]
        w("- Fuzzing: %s." % ("no target found a fault" if not bad else
                              "**faults in %s**" % ", ".join(bad)))
    else:
        w("- Fuzzing: figures come from `make fuzz-smoke` (tests/fuzz/run.sh), which was not "
          "run before this report.")
    w("")
    ok = (faults_passed and bool(nodes) and fuzz is not None
          and all(r.get("result") == "ok" for r in fuzz)
          and all(p for _, _, p in bad_input)
          and all(st == "run" for st, _, _, _ in e2e.values()))
    return "\n".join(out), ok


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--figures", default=os.path.join(ROOT, "build", "reliability"))
    p.add_argument("--fuzz", default=os.path.join(ROOT, "build-fuzz", "fuzz-runs",
                                                  "summary.txt"))
    p.add_argument("--out", default=os.path.join(ROOT, "docs", "reliability.md"))
    args = p.parse_args()
    text, ok = render(args)
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    with open(args.out, "w") as f:
        f.write(text)
    sys.stdout.write("wrote %s\n" % args.out)
    if not ok:
        sys.stderr.write("some reliability checks failed or did not run; see %s\n" % args.out)
        sys.exit(1)


if __name__ == "__main__":
    main()
