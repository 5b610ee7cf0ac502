#!/usr/bin/env python3
"""Reads a JUnit report of latcheck with Python's XML parser and checks that
it agrees with itself and with the diagnostics lines it carries.

    junit_check.py REPORT [DIAGNOSTICS]

The report must be UTF-8, one testsuites root holding one testsuite, whose
counts (and the root's, which has no skipped count) are those of its test
cases; its verdict property
must be the one of its "latcheck: verdict: " line; the failures must be the
tests the "latcheck: FAIL: NAME: ..." lines name, with their message; the
skipped tests those the "latcheck: tests not run: NAME: ..." lines name (or
every test when the latency log could not be read), beside one "judgement"
case whose error of type "tests not run" says why; an error of type
"refused" the one "latcheck: FAIL: REASON" line of a refusal; and every test
case's counts
line must be the one --verbose gives. DIAGNOSTICS, when given, is a file of
the diagnostics lines the run wrote (its "latcheck: report: " line left
out): the report's standard error must be those lines exactly.

Prints one line of what the report holds ("tests=T failures=F errors=E
skipped=S verdict=V") and exits 0, or names the first disagreement on
standard error and exits 1.
"""
import re
import sys
import xml.etree.ElementTree as ElementTree


def fail(message):
    print("junit_check: " + message, file=sys.stderr)
    sys.exit(1)


def expect(condition, message):
    if not condition:
        fail(message)


STAND_IN_BASE = 0x10FE00


def as_bytes(text):
    """The bytes a text of the report stands for: each stand-in character
    U+10FE00 + HH the byte HH, every other character its UTF-8."""
    out = bytearray()
    for char in text:
        code = ord(char)
        if STAND_IN_BASE <= code <= STAND_IN_BASE + 0xFF:
            out.append(code - STAND_IN_BASE)
        else:
            out += char.encode("utf-8")
    return bytes(out)


def counts_of(element, keys=("tests", "failures", "errors", "skipped")):
    return {key: int(element.get(key, "-1")) for key in keys}


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    raw = open(sys.argv[1], "rb").read()
    try:
        raw.decode("utf-8")
    except UnicodeDecodeError as error:
        fail("the report is not UTF-8: %s" % error)
    try:
        root = ElementTree.fromstring(raw)
    except ElementTree.ParseError as error:
        fail("not well-formed XML: %s" % error)
    expect(root.tag == "testsuites", "the root is <%s>, not <testsuites>" % root.tag)
    suites = root.findall("testsuite")
    expect(len(suites) == 1, "%d test suites, not one" % len(suites))
    suite = suites[0]
    cases = suite.findall("testcase")
    found = {
        "tests": len(cases),
        "failures": sum(1 for case in cases if case.find("failure") is not None),
        "errors": sum(1 for case in cases if case.find("error") is not None),
        "skipped": sum(1 for case in cases if case.find("skipped") is not None),
    }
    expect(counts_of(suite) == found, "suite counts %s, its cases %s" % (counts_of(suite), found))
    root_keys = ("tests", "failures", "errors")
    expect(root.get("skipped") is None, "the root has a skipped count")
    expect(counts_of(root, root_keys) == {key: found[key] for key in root_keys},
           "root counts %s, its cases %s" % (counts_of(root, root_keys), found))
    properties = {p.get("name"): p.get("value") for p in suite.iter("property")}
    err = suite.find("system-err")
    lines = (err.text or "").split("\n") if err is not None else []
    lines = [line for line in lines if line]
    expect(all(line.startswith("latcheck: ") for line in lines), "system-err holds other lines")
    facts = [line[len("latcheck: "):] for line in lines]
    verdicts = [f[len("verdict: "):] for f in facts if f.startswith("verdict: ")]
    expect(len(verdicts) == 1, "system-err holds %d verdict lines" % len(verdicts))
    verdict = verdicts[0]
    expect(properties.get("verdict") == verdict,
           "verdict property %r, diagnostics %r" % (properties.get("verdict"), verdict))
    expect(properties.get("requirements") is not None and properties.get("return number"),
           "the requirements or return number property is missing")
    by_name = {case.get("name"): case for case in cases}

    fell_short = [re.match(r"FAIL: (.*): (\d+ passing runs required, \d+ found, \d+ failed)$", f)
                  for f in facts]
    fell_short = [m for m in fell_short if m]
    short_of_runs = [re.match(r"tests not run: (.*): (\d+) runs found, (\d+) required$", f)
                     for f in facts]
    short_of_runs = [m for m in short_of_runs if m]
    unreadable = [f for f in facts if f.startswith("tests not run: cannot read ")]
    refusals = [f[len("FAIL: "):] for f in facts
                if f.startswith("FAIL: ") and not any(m.group(0) == f for m in fell_short)]

    errors = [case.find("error") for case in cases if case.find("error") is not None]
    expect(all(case.get("name") == "judgement" for case in cases if case.find("error") is not None),
           "an error outside the judgement case")
    if refusals:
        expect(found["tests"] == 1, "a refusal with %d test cases" % found["tests"])
        expect(verdict == "FAIL", "a refusal with the verdict %r" % verdict)
        expect([(e.get("type"), e.get("message")) for e in errors] ==
               [("refused", message) for message in refusals],
               "errors %r, refusal lines %r" % ([e.attrib for e in errors], refusals))
    elif verdict == "tests not run":
        listed = found["tests"] - 1
        reason = (unreadable[0][len("tests not run: "):] if unreadable else
                  "tests short of runs: %d of %d" % (len(short_of_runs), listed))
        expect([(e.get("type"), e.get("message")) for e in errors] == [("tests not run", reason)],
               "errors %r, not the judgement %r" % ([e.attrib for e in errors], reason))
        expect(cases[0].get("name") == "judgement", "the judgement case is not the first")
    else:
        expect(not errors, "errors %r after a %s" % ([e.attrib for e in errors], verdict))
    if verdict == "FAIL" and not refusals:
        expect(found["failures"] == len(fell_short),
               "%d failures, %d FAIL lines" % (found["failures"], len(fell_short)))
        for m in fell_short:
            case = by_name.get(m.group(1))
            expect(case is not None and case.find("failure") is not None and
                   case.find("failure").get("message") == m.group(2),
                   "no failure %r for %r" % (m.group(2), m.group(1)))
    if verdict == "tests not run":
        if unreadable:
            expect(found["skipped"] == found["tests"] - 1,
                   "an unread log, yet not every test skipped")
        else:
            expect(found["skipped"] == len(short_of_runs),
                   "%d skipped, %d tests-not-run lines" % (found["skipped"], len(short_of_runs)))
            for m in short_of_runs:
                case = by_name.get(m.group(1))
                expect(case is not None and case.find("skipped") is not None and
                       case.find("skipped").get("message") ==
                       "%s runs found, %s required" % (m.group(2), m.group(3)),
                       "no skipped element for %r" % m.group(1))
    if verdict == "PASS":
        expect(found["failures"] == found["errors"] == found["skipped"] == 0,
               "a PASS with failures, errors or skips: %s" % found)
    verbose = {f for f in facts if f.startswith("test ")}
    for case in cases:
        out = case.find("system-out")
        if out is not None and verbose:
            expect(out.text in verbose, "counts %r not among the --verbose lines" % out.text)
    if len(sys.argv) == 3:
        # Byte for byte: every byte the report could not hold is its stand-in.
        wanted = open(sys.argv[2], "rb").read().split(b"\n")
        wanted = [line for line in wanted if line and not line.startswith(b"latcheck: report: ")]
        got = [line for line in as_bytes(err.text or "").split(b"\n") if line]
        if wanted:
            expect(got == wanted, "system-err %r, the run said %r" % (got, wanted))
    print("tests=%d failures=%d errors=%d skipped=%d verdict=%s" %
          (found["tests"], found["failures"], found["errors"], found["skipped"], verdict))


main()
