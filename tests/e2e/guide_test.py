#!/usr/bin/env python3
"""Runs the shell examples of a Markdown guide, so the guide cannot drift
from what the tool does.

Every fenced block whose info string is `sh` is run, in the order of the
guide, with `sh -eu` in one scratch folder (so later blocks see the files
earlier ones made), with the tool's folder first on PATH. The first block
that fails ends the run, named by its number, line and section. Other blocks
(```text and the rest) are never run.

A block preceded by the line `<!-- guide: needs wine -->` runs only when Wine
is allowed (--wine-prefix) and present; one preceded by
`<!-- guide: needs display -->` only when there is a display or xvfb-run.
Otherwise it is skipped with a message.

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

FENCE = re.compile(r"^(\s*)(`{3,}|~{3,})\s*([^\s`]*)")
MARKER = re.compile(r"^\s*<!--\s*guide:\s*needs\s+(\w+)\s*-->\s*$")
HEADING = re.compile(r"^#{1,6}\s+(.*?)\s*#*\s*$")
NEEDS = ("wine", "display")
BLOCK_TIMEOUT_SECONDS = 300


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


def runner_for(block, wine_prefix):
    """Returns (prefix command, extra environment) for a block that may run
    here, or a reason string when it must be skipped."""
    if block.needs == "wine":
        if wine_prefix is None:
            return "Wine is not used in this build"
        if shutil.which("wine") is None:
            return "Wine is not installed"
        env = {"WINEPREFIX": wine_prefix, "WINEARCH": "win32", "WINEDEBUG": "-all",
               "WINEDLLOVERRIDES": "mscoree,mshtml="}
        return [], env
    if block.needs == "display":
        if os.environ.get("DISPLAY"):
            return [], {}
        if shutil.which("xvfb-run"):
            return ["xvfb-run", "-a"], {}
        return "there is no display and no xvfb-run"
    return [], {}


def start_wine(prefix, env):
    """Makes the prefix once, before a block may start several Wine programs
    (two first starts in one new prefix race)."""
    os.makedirs(prefix, exist_ok=True)
    if not os.path.exists(os.path.join(prefix, "system.reg")):
        subprocess.run(["wineboot", "--init"], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=env)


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
        ran = skipped = 0
        for block in blocks:
            how = runner_for(block, wine_prefix)
            if isinstance(how, str):
                print(f"skipped {block.describe()}: it needs {block.needs} ({how})", file=out)
                skipped += 1
                continue
            prefix, extra = how
            if block.needs == "wine" and not wine_started:
                start_wine(wine_prefix, {**env, **extra})
                wine_started = True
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
        print(f"{guide_path}: {ran} block(s) ran, {skipped} skipped, all passed", file=out)
        return 0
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
