#!/usr/bin/env python3
"""Runs the shell examples of a Markdown guide, so the guide cannot drift
from what the tool does.

Every fenced block whose info string is `sh` is run, in the order of the
guide, with `sh -eu` in one scratch folder (so later blocks see the files
earlier ones made), with the tool's folder first on PATH. The first block
that fails ends the run, named by its number, line and section. Other blocks
(```text and the rest) are never run.

A block preceded by the line `<!-- guide: needs wine -->` runs only when Wine
is allowed (--wine-prefix) and runs 32-bit Windows programs here (the probe
of scripts/wine-lib.sh decides); one preceded by
`<!-- guide: needs display -->` only when there is a display or xvfb-run.
Otherwise it is skipped, and when every block that ran passed, the run ends
as skipped (exit 77, with a "SKIP: " line for each such block), or as failed
where QUILLMAR_REQUIRE names what the block needs (tests/e2e/skips.py).

The scratch folder is also HOME, and holds the runtime folder
(XDG_RUNTIME_DIR) of the host launcher, so nothing outside it is touched.

Usage: guide_test.py GUIDE --tool-dir DIR [--wine-prefix DIR] [--keep]
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

import skips

FENCE = re.compile(r"^(\s*)(`{3,}|~{3,})\s*([^\s`]*)")
MARKER = re.compile(r"^\s*<!--\s*guide:\s*needs\s+(\w+)\s*-->\s*$")
HEADING = re.compile(r"^#{1,6}\s+(.*?)\s*#*\s*$")
NEEDS = ("wine", "display")
BLOCK_TIMEOUT_SECONDS = 300
WINE_LIB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                        "wine-lib.sh")


class Block:
    def __init__(self, number, line, section, needs, text):
        self.number = number
        self.line = line
        self.section = section
        self.needs = needs
        self.text = text

    def describe(self):
        return f"block {self.number} (line {self.line}, section '{self.section}')"


class GuideError(Exception):
    pass


class Skip:
    """Why a block cannot run here, with the skip category of its need."""

    def __init__(self, category, reason):
        self.category = category
        self.reason = reason


def parse_blocks(markdown):
    """Returns the `sh` blocks of the guide in order. A marker counts only on
    the last non-blank line before a block's opening fence."""
    blocks = []
    section = "(top)"
    last_line = ""
    lines = markdown.splitlines()
    i = 0
    while i < len(lines):
        line = lines[i]
        fence = FENCE.match(line)
        if not fence:
            heading = HEADING.match(line)
            if heading:
                section = heading.group(1)
            if line.strip():
                last_line = line
            i += 1
            continue
        indent, mark, info = fence.groups()
        start = i + 1
        body = []
        i += 1
        while i < len(lines):
            closing = lines[i].strip()
            if closing.startswith(mark[0] * len(mark)) and not closing.strip(mark[0]):
                break
            body.append(lines[i][len(indent):] if lines[i].startswith(indent) else lines[i])
            i += 1
        else:
            raise GuideError(f"the fence opened on line {start} is never closed")
        i += 1
        marker = MARKER.match(last_line)
        needs = marker.group(1) if marker else None
        if needs is not None and needs not in NEEDS:
            raise GuideError(f"line {start - 1}: unknown need '{needs}' (known: {', '.join(NEEDS)})")
        if info == "sh":
            blocks.append(Block(len(blocks) + 1, start, section, needs, "\n".join(body) + "\n"))
        last_line = ""
    return blocks


WINE_VARIABLES = ("WINEARCH", "WINELOADER", "WINEPREFIX", "WINEDEBUG", "WINEDLLOVERRIDES")


def wine_environment(prefix):
    """The variables with which `wine` runs the guide's 32-bit programs in
    prefix (scripts/wine-lib.sh), or a Skip when this machine cannot run
    them."""
    script = ('. "$0"\n'
              'if ! wine_runs 32; then echo "$wine_category"; echo "$wine_reason"; exit 1; fi\n'
              'wine_use 32 "$1"\n'
              'for name in ' + " ".join(WINE_VARIABLES) + '; do printenv "$name"; done\n')
    probe = subprocess.run(["sh", "-c", script, WINE_LIB, prefix], capture_output=True, text=True)
    lines = probe.stdout.splitlines()
    if probe.returncode != 0:
        return Skip(*lines[:2]) if len(lines) >= 2 else Skip("wine", probe.stderr.strip())
    return dict(zip(WINE_VARIABLES, lines))


def runner_for(block, wine_prefix):
    """Returns (prefix command, extra environment) for a block that may run
    here, or a Skip when it cannot."""
    if block.needs == "wine":
        if wine_prefix is None:
            return Skip("wine", "Wine is not used in this build")
        env = wine_environment(wine_prefix)
        return env if isinstance(env, Skip) else ([], env)
    if block.needs == "display":
        if os.environ.get("DISPLAY"):
            return [], {}
        if shutil.which("xvfb-run"):
            return ["xvfb-run", "-a"], {}
        return Skip("display", "there is no display and no xvfb-run")
    return [], {}


def start_wine(env):
    """Makes the prefix once, before a block may start several Wine programs
    (two first starts in one new prefix race). A prefix that Wine cannot make
    is the guide run's failure, with Wine's message."""
    made = subprocess.run(["sh", "-c", '. "$0" && wine=$WINELOADER && wine_prefix_ready', WINE_LIB],
                          env=env, capture_output=True, text=True)
    if made.returncode != 0:
        raise GuideError(f"cannot make the Wine prefix: {made.stderr.strip()}")


def run_guide(guide_path, tool_dir, wine_prefix=None, keep=False, out=sys.stdout):
    """Runs the guide's blocks; returns 0 when all that may run here passed."""
    with open(guide_path, encoding="utf-8") as f:
        blocks = parse_blocks(f.read())
    scratch = tempfile.mkdtemp(prefix="quillmar-guide-")
    wine_started = False
    env = dict(os.environ)
    try:
        runtime = os.path.join(scratch, ".runtime")
        os.mkdir(runtime, 0o700)
        for name in ("QUILLMAR_KEY", "CDPATH", "ENV", "BASH_ENV"):
            env.pop(name, None)
        env.update({"PATH": os.path.abspath(tool_dir) + os.pathsep + env.get("PATH", ""),
                    "HOME": scratch, "XDG_RUNTIME_DIR": runtime, "LC_ALL": "C"})
        ran = 0
        skipped = []
        for block in blocks:
            how = runner_for(block, wine_prefix)
            if isinstance(how, Skip):
                print(f"skipped {block.describe()}: it needs {block.needs} ({how.reason})",
                      file=out)
                skipped.append((block, how))
                continue
            prefix, extra = how
            if block.needs == "wine" and not wine_started:
                wine_started = True
                start_wine({**env, **extra})
            script = os.path.join(scratch, f".block-{block.number}.sh")
            with open(script, "w", encoding="utf-8") as f:
                f.write(block.text)
            try:
                done = subprocess.run(prefix + ["sh", "-eu", script], cwd=scratch,
                                      env={**env, **extra}, stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                      timeout=BLOCK_TIMEOUT_SECONDS)
                status = done.returncode
                output = done.stdout.decode("utf-8", "replace")
            except subprocess.TimeoutExpired as timeout:
                status = f"a timeout after {BLOCK_TIMEOUT_SECONDS} s"
                output = (timeout.stdout or b"").decode("utf-8", "replace")
            finally:
                os.unlink(script)
            if status != 0:
                print(f"FAIL: {block.describe()} ended with exit {status}", file=out)
                print("---- the block ----", file=out)
                print(block.text, end="", file=out)
                print("---- its output ----", file=out)
                print(output, end="", file=out)
                if keep:
                    print(f"(the scratch folder {scratch} is kept)", file=out)
                return 1
            ran += 1
        print(f"{guide_path}: {ran} block(s) ran, {len(skipped)} skipped, all passed", file=out)
        for block, why in skipped:
            if skips.required(why.category):
                print(f"FAIL: {block.describe()}: {skips.refusal(why.category, why.reason)}",
                      file=out)
                return 1
        for block, why in skipped:
            print(f"SKIP: {block.describe()} needs {block.needs}: {why.reason}", file=out)
        return skips.SKIPPED_EXIT_CODE if skipped else 0
    finally:
        if wine_started:
            subprocess.run(["wineserver", "-k"], env={**env, "WINEPREFIX": wine_prefix},
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not keep:
            shutil.rmtree(scratch, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description="Run the sh blocks of a Markdown guide.")
    parser.add_argument("guide")
    parser.add_argument("--tool-dir", required=True, help="folder of the tool, put first on PATH")
    parser.add_argument("--wine-prefix", help="run the blocks that need Wine in this prefix")
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder on failure")
    args = parser.parse_args()
    try:
        return run_guide(args.guide, args.tool_dir, args.wine_prefix, args.keep)
    except GuideError as error:
        print(f"FAIL: {args.guide}: {error}")
        return 1


if __name__ == "__main__":
    sys.exit(main())
