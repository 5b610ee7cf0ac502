#!/usr/bin/env python3
"""Runs the shell transcripts of the Markdown pages given and checks that
each command prints what the page shows.

    examples_check.py PROGRAM_DIR PAGE...

A transcript is an indented code block whose first line starts with "$ ":
each "$ COMMAND" line is run, and the lines after it, up to the next "$ "
line or the end of the block, are what it must print (standard output and
standard error together, in order). The commands of one page run in one
shell, in page order, so that what one sets (PATH, a variable) holds for
the next; every block starts in a scratch copy of the source tree that
holds the example kit and, as build-example, PROGRAM_DIR with the
programs. The example kit the pages lay out under /tmp/kit is laid out in
the scratch folder instead (both in the commands and in what they print),
so that runs at once never share it. Prints each mismatch and exits 1 when
there was any.
"""
import difflib
import os
import shutil
import subprocess
import sys
import tempfile

SHOWN_KIT = "/tmp/kit"


def code_blocks(text):
    """The indented code blocks of `text`, each as a list of its lines."""
    lines = text.split("\n")
    blocks, block = [], None
    for number, line in enumerate(lines):
        if line.startswith("    "):
            if block is None:
                block = []
                blocks.append(block)
            block.append(line[4:])
        elif line.strip() == "" and block is not None:
            # A blank line belongs to the block when the block goes on after it.
            rest = next((later for later in lines[number + 1:] if later.strip()), "")
            if rest.startswith("    "):
                block.append("")
            else:
                block = None
        else:
            block = None
    return blocks


def transcripts(text):
    """The transcripts of `text`: for each block, its (command, shown) pairs."""
    found = []
    for block in code_blocks(text):
        if not block[0].startswith("$ "):
            continue
        steps = []
        for line in block:
            if line.startswith("$ "):
                steps.append((line[2:], []))
            else:
                steps[-1][1].append(line)
        found.append(steps)
    return found


def run_page(page, programs, scratch):
    """Runs the transcripts of `page`; returns (passed, failed)."""
    with open(page, encoding="utf-8") as source:
        blocks = transcripts(source.read())
    if not blocks:
        print(f"examples_check: {page} shows no transcript")
        return 0, 1
    work = tempfile.mkdtemp(dir=scratch)
    tree = os.path.join(work, "src")
    kit = os.path.join(work, "kit")
    outputs = os.path.join(work, "out")
    os.makedirs(outputs)
    source_tree = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    shutil.copytree(os.path.join(source_tree, "examples"), os.path.join(tree, "examples"))
    os.symlink(programs, os.path.join(tree, "build-example"))
    script = ["last=0"]
    steps = []
    for block in blocks:
        script.append(f"cd '{tree}'")
        for command, shown in block:
            index = len(steps)
            steps.append((command, [line.replace(SHOWN_KIT, kit) for line in shown]))
            # The status of the command before is restored first, for an
            # "echo $?" that the page shows.
            script.append(f"(exit $last); {{ {command.replace(SHOWN_KIT, kit)}\n}}"
                          f" >'{outputs}/{index}' 2>&1 </dev/null; last=$?")
    environment = dict(os.environ, TMPDIR=work, LC_ALL="C")
    subprocess.run(["bash"], input="\n".join(script) + "\n", text=True, env=environment,
                   cwd=tree, check=False)
    passed = failed = 0
    for index, (command, shown) in enumerate(steps):
        with open(os.path.join(outputs, str(index)), encoding="utf-8", errors="replace") as out:
            printed = out.read().split("\n")
        if printed[-1] == "":
            printed.pop()
        if printed == shown:
            passed += 1
            continue
        failed += 1
        print(f"examples_check: {page}: '$ {command}' prints other than the page shows:")
        sys.stdout.writelines(f"  {line}\n" for line in difflib.unified_diff(
            shown, printed, "shown", "printed", lineterm=""))
    return passed, failed


def main():
    if len(sys.argv) < 3:
        print("usage: examples_check.py PROGRAM_DIR PAGE...", file=sys.stderr)
        return 2
    programs = os.path.abspath(sys.argv[1])
    passed = failed = 0
    with tempfile.TemporaryDirectory(prefix="latcheck-docs.") as scratch:
        for page in sys.argv[2:]:
            page_passed, page_failed = run_page(page, programs, scratch)
            passed += page_passed
            failed += page_failed
    print(f"docs examples: {passed} passed, {failed} failed")
    return 0 if failed == 0 and passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
