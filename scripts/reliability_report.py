#!/usr/bin/env python3
"""Builds docs/reliability.md from the machine-readable output of the decoder's reliability tests and
from the fuzzing results.

The tests (tests/unit/decoder_allocation_test.cpp, decoder_streaming_test.cpp, decoder_hostile_test.cpp)
append one tab-separated record per case to the file that PELLIX_RELIABILITY_RECORDS names: section,
case, then key=value fields. Google Test's JSON output gives each test's result. The fuzzing part comes
from build/fuzz/summary.tsv (written by scripts/fuzz.sh) when it is there, and from the finding inputs
kept in fuzz/corpus/<target>/crash-* (fixed, replayed by every test run) and fuzz/pending/<target>/
(not fixed yet); an optional fuzz/findings.tsv (target, file, fix) says what fixed each one.

    scripts/reliability_report.py --build build [--build build-san]   # runs the tests, then writes
    scripts/reliability_report.py --records R.tsv --gtest-json T.json   # from earlier output

Exit status: 0 when every reliability test passed, 1 when one failed, 2 for a usage or run error.
"""

import argparse
import collections
import json
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TEST_FILTER = "*DecoderAllocationSweep*:DecoderStreamingProperty.*:*DecoderHostile*"


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", action="append", default=[],
                        help="build folder whose bin/unit_tests is run (repeatable: the tables come from the first, "
                             "the test results from each)")
    parser.add_argument("--records", help="records file written by an earlier test run")
    parser.add_argument("--gtest-json", action="append", default=[], help="Google Test JSON output (repeatable)")
    parser.add_argument("--fuzz-summary", default=os.path.join(ROOT, "build", "fuzz", "summary.tsv"))
    parser.add_argument("--output", default=os.path.join(ROOT, "docs", "reliability.md"))
    parser.add_argument("--commit", help="the revision the tests were built from (default: this checkout's HEAD, "
                                         "marked when it has uncommitted changes)")
    args = parser.parse_args()
    if bool(args.build) == bool(args.records):
        parser.error("give either --build or --records")
    if args.records and not args.gtest_json:
        parser.error("--records needs the --gtest-json of the same run")
    return args


def run_tests(build, records_path, json_path):
    binary = os.path.join(build, "bin", "unit_tests")
    if not os.access(binary, os.X_OK):
        sys.exit(f"reliability_report: no test program at {binary}")
    environment = dict(os.environ, PELLIX_RELIABILITY_RECORDS=records_path)
    command = [binary, f"--gtest_filter={TEST_FILTER}", f"--gtest_output=json:{json_path}"]
    completed = subprocess.run(command, env=environment, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if not os.path.exists(json_path):
        sys.stdout.write(completed.stdout)
        sys.exit("reliability_report: the test program wrote no results")


def read_records(path):
    """Records by section, in the order written: (case, {field: value})."""
    sections = collections.defaultdict(list)
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            parts = line.rstrip("\n").split("\t")
            if len(parts) < 2:
                continue
            fields = dict(part.split("=", 1) for part in parts[2:] if "=" in part)
            sections[parts[0]].append((parts[1], fields))
    return sections


def build_kind(build):
    """How a build folder was configured, from its CMake cache."""
    settings = {}
    cache = os.path.join(build, "CMakeCache.txt")
    if os.path.exists(cache):
        with open(cache, encoding="utf-8", errors="replace") as lines:
            for line in lines:
                key, _, value = line.strip().partition("=")
                settings[key.split(":")[0]] = value
    kind = settings.get("CMAKE_BUILD_TYPE") or "default"
    if settings.get("PELLIX_SANITIZE", "OFF").upper() in ("ON", "1", "TRUE", "YES"):
        kind += ", AddressSanitizer and UndefinedBehaviorSanitizer"
    return kind


def read_test_results(paths):
    """Full test name -> (passed, first failure message)."""
    results = {}
    for path in paths:
        with open(path, encoding="utf-8") as source:
            report = json.load(source)
        for suite in report.get("testsuites", []):
            for test in suite.get("testsuite", []):
                failures = test.get("failures", [])
                message = failures[0].get("failure", "").splitlines()[0] if failures else ""
                results[f"{suite['name']}.{test['name']}"] = (not failures, message)
    return results


def status_of(results, suffix):
    """The result of the one test whose name ends with `suffix`, as a word."""
    for name, (passed, _) in results.items():
        if name.endswith(suffix):
            return "passed" if passed else "FAILED"
    return "not run"


def read_tsv(path):
    with open(path, encoding="utf-8") as source:
        header = source.readline().rstrip("\n").split("\t")
        return [dict(zip(header, line.rstrip("\n").split("\t"))) for line in source if line.strip()]


def git(*arguments):
    try:
        return subprocess.run(["git", "-C", ROOT, *arguments], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return ""


def fuzz_findings():
    """Finding inputs kept in the repository: (target, file, state, commit that added it, fix)."""
    fixes = {}
    fixes_path = os.path.join(ROOT, "fuzz", "findings.tsv")
    if os.path.exists(fixes_path):
        for row in read_tsv(fixes_path):
            fixes[(row.get("target", ""), row.get("file", ""))] = row.get("fix", "")
    findings = []
    for folder, state in (("corpus", "fixed, replayed by every test run"), ("pending", "open")):
        base = os.path.join(ROOT, "fuzz", folder)
        if not os.path.isdir(base):
            continue
        for target in sorted(os.listdir(base)):
            directory = os.path.join(base, target)
            if not os.path.isdir(directory):
                continue
            for name in sorted(os.listdir(directory)):
                if folder == "corpus" and not name.startswith("crash-"):
                    continue
                relative = os.path.join("fuzz", folder, target, name)
                added = git("log", "--diff-filter=A", "--format=%h", "-1", "--", relative)
                findings.append((target, name, state, added, fixes.get((target, name), "")))
    return findings


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    lines += ["| " + " | ".join(str(cell).replace("|", "\\|") for cell in row) + " |" for row in rows]
    return lines


def finding_words(name):
    return name.removeprefix("crash-").replace("-", " ")


# The code a fuzz run covers; a change anywhere else (tests, documents, scripts) leaves it current.
CODE_PATHS = ["image", "quartocore", "host", "tools", "fuzz", ":!fuzz/corpus", ":!fuzz/pending",
              ":!fuzz/findings.tsv", ":!fuzz/README.md", ":!fuzz/make-seeds.py"]


def fuzz_currency(rows, commit, dirty):
    """Whether the fuzz run covers the code of the commit the report describes, and the sentence that says so."""
    fuzzed = {r.get("commit", "") for r in rows}
    if len(fuzzed) != 1 or "" in fuzzed:
        return False, "The summary does not name one fuzzed commit: these results are **not current**."
    (fuzzed,) = fuzzed
    if fuzzed.endswith("+changes"):
        return False, f"The run fuzzed {fuzzed}, code that was never committed: these results are **not current**."
    if dirty:
        return False, (f"The report describes {commit} with uncommitted changes to the code: these results are "
                       "**not current**.")
    changed = git("diff", "--name-only", fuzzed, commit, "--", *CODE_PATHS)
    if not git("rev-parse", "--verify", "--quiet", f"{fuzzed}^{{commit}}"):
        return False, f"The fuzzed commit {fuzzed} is unknown here: these results are **not current**."
    if changed:
        count = len(changed.splitlines())
        return False, (f"The run fuzzed {fuzzed}; the code changed in {count} files since, up to {commit}: these "
                       "results are **not current**.")
    same = "the commit this report describes" if git("rev-parse", fuzzed) == git("rev-parse", commit) else (
        f"whose code is that of {commit}")
    return True, f"The run fuzzed {fuzzed}, {same}: these results are current."


def fuzz_section(summary_path, commit, dirty):
    lines = ["## Fuzzing", ""]
    if os.path.exists(summary_path):
        rows = read_tsv(summary_path)
        sentence = fuzz_currency(rows, commit, dirty)[1]
        lines += [f"From `{os.path.relpath(summary_path, ROOT)}`, the latest run of `scripts/fuzz.sh`. {sentence}", ""]
        lines += table(["Target", "Executions", "Seconds", "Executions/s", "New inputs", "Corpus", "Findings",
                        "Finding inputs"],
                       [[r.get("target", ""), r.get("executions", ""), r.get("seconds", ""),
                         r.get("exec_per_second", ""), r.get("new_inputs", ""), r.get("corpus_inputs", ""),
                         r.get("findings", ""), r.get("finding_files", "") or "none"] for r in rows])
        total = sum(int(r.get("executions", "0") or 0) for r in rows)
        lines += ["", f"{len(rows)} targets, {total} executions in all."]
    else:
        lines += [f"No fuzz summary at `{os.path.relpath(summary_path, ROOT)}`: `scripts/fuzz.sh` has not run in "
                  "this checkout."]
    findings = fuzz_findings()
    lines += ["", "### Findings kept as inputs", ""]
    if findings:
        lines += table(["Target", "Finding", "State", "Input added in", "What fixed it"],
                       [[target, finding_words(name), state, commit or "not committed",
                         fix or ("not yet" if state == "open" else "see the commit history of the finding's code")]
                        for target, name, state, commit, fix in findings])
    else:
        lines += ["None."]
    return lines


def number(fields, key):
    try:
        return int(fields.get(key, "0"))
    except ValueError:
        return 0


def allocation_section(records, results):
    lines = ["## Allocation-failure sweep", "",
             "Each scenario is run once without failures to count its allocations; then, for every k from 1 to "
             "that count plus one, allocation k fails. A run that stops at the failure must end with the memory "
             "exception; a run that makes the failed call again must still give exactly the right rows and "
             "reports. Every run must give back every framework block (live-block count) and every host "
             "reference and run list.", ""]
    if not records:
        return lines + ["No records."]
    rows = []
    for name, f in records:
        rows.append([name, f.get("strip", ""), f.get("width", ""), f.get("failure_points", ""),
                     f.get("stopped_runs", ""), f.get("resumed_runs", ""), f.get("wrong_outputs", ""),
                     f.get("leaks", ""), f.get("reference_faults", ""), status_of(results, "/" + name)])
    lines += table(["Scenario", "Strip", "Width", "Failure points", "Runs stopped at the failure",
                    "Runs resumed", "Wrong outputs", "Leaks", "Reference faults", "Test"], rows)
    points = sum(number(f, "failure_points") for _, f in records)
    leaks = sum(number(f, "leaks") for _, f in records)
    lines += ["", f"{len(records)} scenarios, {points} failure points driven, {leaks} leaks found."]
    return lines


def streaming_section(records, results):
    lines = ["## Streaming invariance", "",
             "Random images in both modes, cut into the strips a host may ask for (bands of 32 rows from multiples "
             "of 32, a short last band only at the image's end, and single bands at any row), each decoded once in "
             "one piece and then under random schedules of chunk sizes, buffer sizes (from none upwards, some "
             "holding host bytes already) and the end of input. Every schedule must give the one-shot rows byte "
             "for byte, and every PullOutput answer, byte count and report must be the one a band-level model of "
             "the driver predicts.", ""]
    if not records:
        return lines + ["No records."]
    # Records without an image size are the schedules compared with the one-shot decode alone.
    against_whole = [(name, f) for name, f in records if "width" not in f]
    records = [(name, f) for name, f in records if "width" in f]
    seeds = sorted({f.get("seed", "") for _, f in records})
    rows = []
    totals = collections.Counter()
    for name, f in records:
        rows.append([name, f"{f.get('width', '')} x {f.get('height', '')}", f.get("strips", ""),
                     f.get("schedules", ""), f.get("byte_by_byte_schedules", ""), f.get("pushes", ""),
                     f.get("pulls", ""), f"{f.get('answers_0', '')} / {f.get('answers_1', '')} / "
                                         f"{f.get('answers_2', '')}", f.get("reports", ""), f.get("identical", "")])
        for key in ("schedules", "byte_by_byte_schedules", "pushes", "pulls", "answers_0", "answers_1", "answers_2",
                    "reports"):
            totals[key] += number(f, key)
    rows.append(["all", "", "", totals["schedules"], totals["byte_by_byte_schedules"], totals["pushes"],
                 totals["pulls"], f"{totals['answers_0']} / {totals['answers_1']} / {totals['answers_2']}",
                 totals["reports"], ""])
    lines += [f"Seed {', '.join(seeds)} (PELLIX_PROPERTY_SEED picks another); test "
              f"{status_of(results, 'DecoderStreamingProperty.ChunkAndBufferSizesNeverChangeTheRows')}.", ""]
    lines += table(["Image", "Size", "Strips (start+rows)", "Schedules", "Byte-sized schedules", "Pushes", "Pulls",
                    "Answers 0 / 1 / 2", "Reports", "Identical"], rows)
    lines += ["", f"{totals['schedules']} property cases (one schedule over one strip each)."]
    if against_whole:
        lines += ["", "Strips whose band ends no model knows (corrupt data, incomplete codes over random data), "
                  "and resumed band attempts against attempts that start each band again: every schedule must "
                  "give what the decode of the whole input gives (rows, reports, whether a pull raised), and "
                  "the resumed attempts the restarted ones' answers call by call.", ""]
        lines += table(["Cases", "Seed", "Schedules", "Whole decodes that raised", "Identical"],
                       [[name, f.get("seed", ""), f.get("schedules", ""), f.get("raised", "not counted"),
                         f.get("identical", "")] for name, f in against_whole])
    return lines


HOSTILE_GROUPS = [
    ("construction", "Construction", "Parameters, reference images, code tables and sinks a host should never hand "
                                     "over; an object left incomplete by a report must then refuse to decode."),
    ("protocol", "Calls after a failure", ""),
    ("sizes", "Extreme sizes that decode", "Row indices at the top of the int32 range and the widest rows each mode "
                                           "allows; products of width and height beyond 32 bits."),
    ("run lists", "Hostile run lists", "Lists in one row of a mode-0 strip, as its first, a middle or the image's "
                                       "last row, or as the row below the strip. How such lists decode is the "
                                       "decoder's choice; it must never write beyond its lists."),
]


def hostile_section(records, results):
    lines = ["## Hostile parameters, sizes and run lists", "",
             "Every case must end with the internal error or report it is due, or the memory exception for sizes "
             "that cannot be allocated, and give back every framework block and host reference. The sanitizer "
             "build runs the same cases.", ""]
    if not records:
        return lines + ["No records."]
    by_group = collections.defaultdict(list)
    for name, f in records:
        by_group[f.get("group", "")].append((name, f))
    known = {key for key, _, _ in HOSTILE_GROUPS}
    for key, title, text in HOSTILE_GROUPS + [(group, group, "") for group in by_group if group not in known]:
        cases = by_group.get(key, [])
        if not cases:
            continue
        lines += [f"### {title}", ""] + ([text, ""] if text else [])
        rows = []
        for name, f in cases:
            agrees = f.get("expected") == f.get("observed") or (
                f.get("expected") == "internal error or decodes" and f.get("observed", "").split(",")[0] in (
                    "internal error", "decodes", "decodes exactly"))
            rows.append([name, f.get("expected", ""), f.get("observed", ""), f.get("released", ""),
                         "yes" if agrees else "NO"])
        lines += table(["Case", "Due", "Observed", "Everything released", "As due"], rows) + [""]
    lines += [f"{len(records)} hostile cases."]
    return lines


def failures_section(runs):
    """`runs`: (label, results) per build or results file."""
    lines = ["## Test results", ""]
    failed = []
    for label, results in runs:
        bad = [(name, message) for name, (passed, message) in sorted(results.items()) if not passed]
        failed += [(f"{name} ({label})", message) for name, message in bad]
        lines.append(f"- {label}: {len(results)} reliability tests run, {len(results) - len(bad)} passed, "
                     f"{len(bad)} failed.")
    if failed:
        lines += [""] + table(["Failed test", "First failure"], [[n, m] for n, m in failed])
    return lines


def main():
    args = parse_args()
    with tempfile.TemporaryDirectory() as scratch:
        records_path = args.records
        runs = [(os.path.relpath(path, ROOT), read_test_results([path])) for path in args.gtest_json]
        for index, build in enumerate(args.build):
            records = os.path.join(scratch, f"records{index}.tsv")
            results = os.path.join(scratch, f"results{index}.json")
            open(records, "w").close()
            run_tests(build, records, results)
            runs.append((f"build {os.path.basename(os.path.normpath(build))} ({build_kind(build)})",
                         read_test_results([results])))
            records_path = records_path or records
        sections = read_records(records_path)
    results = {}
    for _, run in runs:
        for name, outcome in run.items():
            passed, message = results.get(name, (True, ""))
            results[name] = (passed and outcome[0], message or outcome[1])

    commit, dirty = args.commit, ""
    if not commit:
        commit = git("rev-parse", "--short", "HEAD") or "unknown"
        dirty = " with uncommitted changes" if git("status", "--porcelain", "--untracked-files=no") else ""
    lines = ["# Reliability of the decoder", "",
             "Generated by `scripts/reliability_report.py` from the records of the reliability tests, Google "
             f"Test's results and the fuzzing results, at commit {commit}{dirty}. Do not edit: run the script.", ""]
    lines += failures_section(runs) + [""]
    code_dirty = bool(dirty) and bool(git("status", "--porcelain", "--untracked-files=no", "--", *CODE_PATHS))
    lines += fuzz_section(args.fuzz_summary, commit, code_dirty) + [""]
    lines += allocation_section(sections.get("allocation", []), results) + [""]
    lines += streaming_section(sections.get("streaming", []), results) + [""]
    lines += hostile_section(sections.get("hostile", []), results)
    os.makedirs(os.path.dirname(os.path.abspath(args.output)), exist_ok=True)
    with open(args.output, "w", encoding="utf-8") as out:
        out.write("\n".join(lines).rstrip() + "\n")
    print(f"reliability_report: wrote {os.path.relpath(args.output)}")
    return 0 if results and all(passed for passed, _ in results.values()) else 1


if __name__ == "__main__":
    sys.exit(main())
