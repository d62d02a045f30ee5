#!/usr/bin/env python3
"""End-to-end tests of the tool's command-line conventions, run on small
trees: list --json as one document, names with '/', the options every verb
takes (-q, -V), -v, choosing entries by name and glob, --exclude, -k,
pack --stub keeping a packed launcher's settings, and the images the tool
makes of both Windows launchers, read by a PE reader and a checksum written
apart from the tool's.

Usage: tool_usage_test.py QUILLMAR"""

import json
import os
import pty
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

# The bare launcher's test reads PE images apart from the tool's own reader.
from launcher_image_test import Image
import skips

TOOL = None
VERBS = ["attach", "block", "cipher", "create", "extract", "list", "pack", "rekey", "remove",
         "settings", "test"]


def run(*args, cwd=None):
    env = {k: v for k, v in os.environ.items() if k != "QUILLMAR_KEY"}
    return subprocess.run([TOOL, *args], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True)


class ToolTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="quillmar-usage-")
        self.addCleanup(shutil.rmtree, self.dir)
        os.environ["XDG_RUNTIME_DIR"] = self.path("runtime")
        os.mkdir(self.path("runtime"), 0o700)
        for name, text in [("app/run", "#!/bin/sh\necho run\n"), ("app/bin/tool.dll", "dll"),
                           ("app/bin/tool.pdb", "pdb"), ("app/data/a.txt", "a"),
                           ("app/data/sub/b.txt", "b"), ("app/data2/c.txt", "c"),
                           ("app/.git/objects/x", "git"), ("app/sub/.git/y", "git")]:
            self.write(name, text)
        os.chmod(self.path("app/run"), 0o755)
        os.makedirs(self.path("app/empty"))

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, text):
        os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
        with open(self.path(name), "w") as f:
            f.write(text)

    def read(self, name):
        with open(self.path(name)) as f:
            return f.read()

    def ok(self, *args):
        result = run(*args, cwd=self.dir)
        self.assertEqual(result.returncode, 0, f"{args}: {result.stderr}")
        return result

    def refused(self, code, says, *args):
        result = run(*args, cwd=self.dir)
        self.assertEqual(result.returncode, code, f"{args}: {result.stdout}{result.stderr}")
        self.assertIn(says, result.stderr)
        return result

    def names(self, archive, *more):
        listing = json.loads(self.ok("list", archive, "--json", *more).stdout)
        return [e["name"] for e in listing["archives"][0]["entries"]]


class OutputTest(ToolTest):
    def test_list_json_is_one_document_for_any_number_of_archives(self):
        self.ok("create", "a.qar", "app", "-q")
        self.ok("create", "b.qar", "app/data", "-q")
        for archives in (["a.qar"], ["a.qar", "b.qar"], ["a.qar", "b.qar", "a.qar"]):
            document = json.loads(self.ok("list", *archives, "--json").stdout)
            self.assertEqual([a["archive"] for a in document["archives"]], archives)
        first, second = json.loads(self.ok("list", "a.qar", "b.qar", "--json").stdout)["archives"]
        self.assertEqual((first["keyed"], first["startOffset"]), (False, 0))
        self.assertEqual([e["name"] for e in second["entries"]], ["a.txt", "sub/b.txt"])
        entry = next(e for e in first["entries"] if e["name"] == "data/sub/b.txt")
        self.assertEqual((entry["kind"], entry["fileSize"]), ("file", 1))
        self.assertEqual(set(entry), {"index", "name", "kind", "fileSize", "storedSize", "offset",
                                      "creationTime", "lastWriteTime"})
        self.assertEqual(set(entry["lastWriteTime"]), {"fileTime", "utc"})
        self.assertIn({"kind": "folder", "name": "empty/"},
                      [{"kind": e["kind"], "name": e["name"]} for e in first["entries"]])
        # An archive that cannot be opened is left out of a still valid document.
        failed = run("list", "a.qar", "missing.qar", "--json", cwd=self.dir)
        self.assertEqual(failed.returncode, 1)
        self.assertEqual(len(json.loads(failed.stdout)["archives"]), 1)
        self.assertIn("missing.qar", failed.stderr)

    def test_names_show_slashes_and_arguments_take_either(self):
        self.ok("create", "a.qar", "app", "-q")
        text = self.ok("list", "a.qar").stdout
        self.assertIn(" data/sub/b.txt\n", text)
        self.assertNotIn("\\", text)
        for spelling in ("data/sub/b.txt", "data\\sub\\b.txt"):
            self.assertEqual(self.names("a.qar", "--entry", spelling), ["data/sub/b.txt"])

    def test_every_verb_takes_version_and_quiet(self):
        version = self.ok("--version").stdout
        self.assertRegex(version, r"^quillmar \d+\.\d+\.\d+\n$")
        for verb in VERBS:
            for option in ("--version", "-V"):
                result = run(verb, option)
                self.assertEqual((result.returncode, result.stdout), (0, version), verb)
            # -q is known to every verb: a run with it fails only for the missing arguments.
            result = run(verb, "-q")
            self.assertEqual(result.returncode, 2, verb)
            self.assertNotIn("unknown option", result.stderr, verb)

    def test_quiet_leaves_out_headings_summaries_and_confirmations(self):
        self.ok("create", "a.qar", "app", "-q")
        lines = self.ok("list", "a.qar", "-q").stdout.splitlines()
        self.assertEqual(len(lines), len(self.names("a.qar")))
        self.assertEqual(self.ok("test", "a.qar", "-q").stdout, "")
        self.assertNotEqual(self.ok("test", "a.qar").stdout, "")
        self.ok("pack", "app", "-o", "app.run", "--program", "run", "--target", "host", "-q")
        self.assertEqual(self.ok("settings", "app.run", "--splash", "-q").stdout, "")
        self.assertIn("splash:           yes", self.ok("settings", "app.run", "-q").stdout)
        shutil.copy(self.path("app/run"), self.path("stub"))
        self.assertEqual(self.ok("attach", "stub", "a.qar", "-o", "out", "-q").stdout, "")
        self.assertIn("attached", self.ok("attach", "stub", "a.qar", "-o", "out2").stdout)

    @skips.skip_unless(os.path.exists("/dev/full"), "tools", "there is no /dev/full")
    def test_output_that_cannot_be_written_is_a_failure(self):
        self.ok("create", "a.qar", "app", "-q")
        self.ok("pack", "app", "-o", "app.run", "--program", "run", "--target", "host", "-q")
        for args in (["list", "a.qar"], ["list", "a.qar", "--json"], ["test", "a.qar"],
                     ["settings", "app.run"], ["list", "--help"], ["--version"]):
            with open("/dev/full", "w") as full:
                result = subprocess.run([TOOL, *args], cwd=self.dir, stdout=full,
                                        stderr=subprocess.PIPE, text=True)
            self.assertEqual(result.returncode, 1, args)
            self.assertIn("cannot write standard output", result.stderr, args)

    def test_verbose_names_each_entry_handled(self):
        added = self.ok("create", "a.qar", "app/data", "-v").stdout.splitlines()
        self.assertEqual(added, ["a.txt", "sub/b.txt"])
        extracted = self.ok("extract", "a.qar", "-C", "out", "-v").stdout.splitlines()
        self.assertEqual(extracted, ["a.txt", "sub/b.txt"])
        self.assertEqual(self.ok("remove", "a.qar", "a.txt", "-v").stdout, "removed a.txt\n")
        self.write("new.key", "a new key of twenty-four bytes or more\n")
        self.assertEqual(self.ok("rekey", "a.qar", "--new-key-file", "new.key", "-v").stdout,
                         "sub/b.txt\n")
        packed = self.ok("pack", "app/data", "-o", "d.run", "--program", "a.txt",
                         "--target", "host", "-v").stdout.splitlines()
        self.assertEqual(packed[:2], ["sub/b.txt", "a.txt"])  # the program last


class HelpTest(ToolTest):
    def test_help_verb_is_verb_help(self):
        for verb in VERBS:
            self.assertEqual(self.ok("help", verb).stdout, self.ok(verb, "--help").stdout, verb)
        self.assertIn("Verbs:", self.ok("help").stdout)
        self.refused(2, "unknown verb 'nope'", "help", "nope")

    def test_usage_lines_name_every_option(self):
        for verb in VERBS:
            text = self.ok(verb, "--help").stdout
            lines = text.splitlines()
            # The usage is the first line and the indented ones that go on with it.
            usage = [lines[0]]
            for line in lines[1:]:
                if not line.startswith(" "):
                    break
                usage.append(line)
            usage = " ".join(usage)
            options = text[text.index("\nOptions:\n"):]
            listed = re.findall(r"^  (?:(-\w), )?\s*(--[\w-]+)", options, re.M)
            self.assertGreater(len(listed), 1, verb)
            for short, long in listed:
                if long == "--help":
                    continue
                named = [o for o in (short, long)
                         if o and re.search(rf"(?<![\w-]){re.escape(o)}(?![\w-])", usage)]
                self.assertTrue(named, f"{verb}: the usage lines lack {short or long}: {usage}")


class TerminalTest(ToolTest):
    """Binary output to a terminal is refused unless forced, as compressors do."""

    def on_terminal(self, *args):
        master, slave = pty.openpty()
        try:
            result = subprocess.run([TOOL, *args], cwd=self.dir, stdin=subprocess.DEVNULL,
                                    stdout=slave, stderr=subprocess.PIPE, text=True, timeout=60)
            os.set_blocking(master, False)
            try:
                shown = os.read(master, 1 << 16)
            except BlockingIOError:
                shown = b""
            return result, shown
        finally:
            os.close(master)
            os.close(slave)

    def test_binary_output_to_a_terminal_is_refused_unless_forced(self):
        self.ok("create", "a.qar", "app/data", "-q")
        self.write("key.txt", "k" * 32)
        self.write("small.txt", "packs well " * 40)
        shutil.copy(self.path("app/run"), self.path("stub"))
        cases = [
            ["create", "-", "app/data"],
            ["pack", "app", "-o", "-", "--program", "run", "--target", "host"],
            ["attach", "stub", "a.qar", "-o", "-"],
            ["block", "pack", "small.txt", "-"],
            ["cipher", "encipher", "--key-file", "key.txt", "small.txt", "-"],
        ]
        for args in cases:
            result, shown = self.on_terminal(*args)
            self.assertEqual(result.returncode, 1, (args, result.stderr))
            self.assertIn("standard output is a terminal", result.stderr, args)
            self.assertIn("-f to force", result.stderr, args)
            self.assertEqual(shown, b"", args)
        # Forced, the bytes go there; what is not binary was never refused.
        result, shown = self.on_terminal("block", "pack", "small.txt", "-", "-f")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(shown.startswith(b"JC"), shown[:8])
        self.ok("block", "pack", "small.txt", "small.jc")
        result, shown = self.on_terminal("block", "unpack", "small.jc", "-")
        self.assertEqual((result.returncode, shown.startswith(b"packs well")), (0, True),
                         result.stderr)


class JsonTest(ToolTest):
    """Every JSON document names its format and shows what is not there as null."""

    def document(self, *args, code=0):
        result = run(*args, cwd=self.dir)
        self.assertEqual(result.returncode, code, (args, result.stderr))
        document = json.loads(result.stdout)
        self.assertEqual(document["format"], 1, args)
        return document

    def test_list_shows_unrecorded_times_as_null(self):
        self.ok("create", "a.qar", "app", "-q")
        entries = self.document("list", "a.qar", "--json")["archives"][0]["entries"]
        folder = next(e for e in entries if e["kind"] == "folder")
        self.assertEqual((folder["creationTime"], folder["lastWriteTime"]), (None, None))
        file = next(e for e in entries if e["name"] == "run")
        self.assertRegex(file["lastWriteTime"]["utc"], r"^20\d\d-")

    def test_test_reports_each_entry_and_the_counts(self):
        self.write("app/data/big.txt", "a line that packs well\n" * 500)
        self.ok("create", "a.qar", "app/data", "-q")
        document = self.document("test", "a.qar", "--json")
        self.assertEqual(document["archive"], "a.qar")
        results = {e["name"]: (e["result"], e["reason"]) for e in document["entries"]}
        self.assertEqual(results["big.txt"], ("verified", None))
        self.assertEqual(results["a.txt"], ("read", None))
        self.assertEqual((document["verified"], document["read"], document["damaged"]), (1, 2, 0))
        # A damaged payload: exit 1, the entry and its reason in the document.
        entry = next(e for e in self.document("list", "a.qar", "--json")["archives"][0]["entries"]
                     if e["name"] == "big.txt")
        with open(self.path("a.qar"), "r+b") as f:
            f.seek(entry["offset"] + entry["storedSize"] // 2)
            byte = f.read(1)
            f.seek(-1, 1)
            f.write(bytes([byte[0] ^ 0x55]))
        damaged = self.document("test", "a.qar", "--json", code=1)
        result, reason = next((e["result"], e["reason"]) for e in damaged["entries"]
                              if e["name"] == "big.txt")
        self.assertEqual(result, "damaged")
        self.assertIn("damaged", reason)
        self.assertEqual(damaged["damaged"], 1)

    def test_settings_says_in_json_what_it_says_in_text(self):
        self.ok("pack", "app", "-o", "app.run", "--program", "run", "--target", "host", "-q",
                "--delete-after-run")
        document = self.document("settings", "app.run", "--json")
        self.assertEqual({k: document[k] for k in ("launcher", "program", "workingFolder", "splash",
                                                   "largeSplash", "deleteAfterRun",
                                                   "signatureSize")},
                         {"launcher": "host", "program": "run", "workingFolder": "run",
                          "splash": False, "largeSplash": False, "deleteAfterRun": True,
                          "signatureSize": None})
        text = self.ok("settings", "app.run").stdout
        self.assertIn(f"from offset {document['archiveOffset']}\n", text)
        # A change shows the new settings in the same form.
        changed = json.loads(self.ok("settings", "app.run", "--splash", "--json").stdout)
        self.assertEqual((changed["format"], changed["splash"]), (1, True))
        bare = os.path.join(os.path.dirname(TOOL), "quillmar-launcher")
        self.assertIsNone(self.document("settings", bare, "--json")["archiveOffset"])


class LauncherOptionsTest(ToolTest):
    def test_pack_warns_of_a_host_program_the_system_cannot_start(self):
        with open("/bin/true", "rb") as f:
            elf = f.read()
        # first bytes of the program | whether pack warns
        for number, (start, warns) in enumerate([(elf, False), (b"#!/bin/sh\necho hi\n", False),
                                                 (b"echo hi\n", True), (b"MZ\x90\x00", True),
                                                 (b"", True)]):
            with open(self.path(f"app/prog{number}"), "wb") as f:
                f.write(start)
            result = self.ok("pack", "app", "-o", f"p{number}.run", "--program", f"prog{number}",
                             "--target", "host", "-q")
            self.assertEqual("neither an ELF program nor a script" in result.stderr, warns,
                             (start[:8], result.stderr))

    def test_the_host_launcher_lists_and_helps_as_a_command_should(self):
        self.ok("pack", "app", "-o", "app.run", "--program", "run", "--target", "host", "-q")
        listed = subprocess.run([self.path("app.run"), "--launcher-list"], capture_output=True,
                                text=True)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertIn(" empty/\n", listed.stdout)
        self.assertNotIn("//", listed.stdout)
        helped = subprocess.run([self.path("app.run"), "--launcher-help"], capture_output=True,
                                text=True)
        self.assertEqual(helped.returncode, 0, helped.stderr)
        self.assertIn("Usage: app.run ", helped.stdout)
        self.assertIn("the packed program run ", helped.stdout)


class SelectionTest(ToolTest):
    def setUp(self):
        super().setUp()
        self.ok("create", "a.qar", "app", "-q")
        self.all = self.names("a.qar")

    def test_extract_chooses_by_name_folder_glob_and_index(self):
        index = str(self.all.index("data2/c.txt"))
        cases = [
            (["run"], ["run"]),
            (["*.dll"], ["bin/tool.dll"]),
            (["data"], ["data/a.txt", "data/sub/b.txt"]),
            (["data/*"], ["data/a.txt", "data/sub/b.txt"]),
            (["--entry", "data\\a.txt", index], ["data/a.txt", "data2/c.txt"]),
        ]
        for number, (selectors, files) in enumerate(cases):
            out = f"out{number}"
            self.ok("extract", "a.qar", "-C", out, *selectors)
            found = sorted(os.path.relpath(os.path.join(d, f), self.path(out))
                           for d, _, fs in os.walk(self.path(out)) for f in fs)
            self.assertEqual(found, files, selectors)

    def test_list_test_and_remove_choose_the_same_way(self):
        self.assertEqual(self.names("a.qar", "--entry", "*.txt"),
                         ["data/a.txt", "data/sub/b.txt", "data2/c.txt"])
        tested = self.ok("test", "a.qar", "bin").stdout
        self.assertIn("bin/tool.dll", tested)
        self.assertNotIn("run", tested)
        self.assertIn(", 2 read", tested.splitlines()[-1])  # the two files of bin/ only
        self.ok("remove", "a.qar", "*.pdb", ".git")
        self.assertEqual([n for n in self.all if n not in self.names("a.qar")],
                         [".git/objects/x", "bin/tool.pdb"])

    def test_flat_refuses_two_files_that_would_land_on_one_name(self):
        self.write("app/data2/a.txt", "other a")
        self.ok("create", "two.qar", "app", "-q")
        self.refused(2, "--flat would write both 'data/a.txt' and 'data2/a.txt' to 'out/a.txt'",
                     "extract", "two.qar", "*.txt", "--flat", "-C", "out")
        self.assertFalse(os.path.exists(self.path("out")))
        self.ok("extract", "two.qar", "data2", "--flat", "-C", "out")
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["a.txt", "c.txt"])

    def test_a_pattern_that_chooses_nothing_is_refused_and_changes_nothing(self):
        with open(self.path("a.qar"), "rb") as f:
            before = f.read()
        for verb in (["extract", "a.qar", "-C", "out"], ["remove", "a.qar"], ["test", "a.qar"]):
            self.refused(2, "'nope*' chooses no entry of 'a.qar'", *verb, "run", "nope*")
        self.refused(1, "chooses no entry", "list", "a.qar", "--entry", "nope*")
        self.refused(2, "chooses no entry", "remove", "a.qar", "99")
        self.assertFalse(os.path.exists(self.path("out")))
        with open(self.path("a.qar"), "rb") as f:
            self.assertEqual(f.read(), before)


class ExcludeAndKeepTest(ToolTest):
    def test_create_and_pack_exclude_names_globs_and_folders(self):
        excludes = ["--exclude", ".git/", "--exclude", "*.pdb", "--exclude", "data/sub"]
        # sub/ held only a .git folder: it is kept as an empty folder.
        kept = ["bin/tool.dll", "data/a.txt", "data2/c.txt", "empty/", "run", "sub/"]
        self.ok("create", "a.qar", "app", "-q", *excludes)
        self.assertEqual(sorted(self.names("a.qar")), kept)
        self.ok("pack", "app", "-o", "app.run", "--program", "run", "--target", "host", "-q",
                *excludes)
        self.assertEqual(sorted(self.names("app.run")), kept)
        self.refused(2, "leaves out the program", "pack", "app", "-o", "x.run", "--program",
                     "run", "--target", "host", "--exclude", "r?n")
        # A file given as a source is excluded by its own name.
        self.ok("create", "f.qar", "app/run", "app/bin/tool.pdb", "--exclude", "*.pdb")
        self.assertEqual(self.names("f.qar"), ["run"])

    def test_extract_replaces_existing_files_unless_keep_old_files(self):
        self.ok("create", "a.qar", "app/data", "-q")
        self.write("out/a.txt", "mine")
        self.ok("extract", "a.qar", "-C", "out", "-k")
        self.assertEqual((self.read("out/a.txt"), self.read("out/sub/b.txt")), ("mine", "b"))
        self.ok("extract", "a.qar", "-C", "out")
        self.assertEqual(self.read("out/a.txt"), "a")
        self.assertIn("default: replace", self.ok("extract", "--help").stdout)


class StreamTest(ToolTest):
    def test_an_archive_through_standard_output_and_input(self):
        made = subprocess.run([TOOL, "create", "-", "app/data", "-v"], cwd=self.dir,
                              capture_output=True)
        self.assertEqual(made.returncode, 0, made.stderr)
        self.assertEqual(made.stderr.decode().splitlines(), ["a.txt", "sub/b.txt"])  # not stdout
        for verb in (["list", "-", "--json"], ["test", "-"], ["extract", "-", "-C", "out"]):
            read = subprocess.run([TOOL, *verb], cwd=self.dir, input=made.stdout,
                                  capture_output=True)
            self.assertEqual(read.returncode, 0, (verb, read.stderr))
        self.assertEqual(self.read("out/sub/b.txt"), "b")
        launcher = subprocess.run([TOOL, "pack", "app", "-o", "-", "--program", "run",
                                   "--target", "host"], cwd=self.dir, capture_output=True)
        self.assertEqual(launcher.returncode, 0, launcher.stderr)
        self.assertIn(b"into standard output", launcher.stderr)
        with open(self.path("piped.run"), "wb") as f:
            f.write(launcher.stdout)
        self.assertEqual(self.settings("piped.run")["program"], "run")
        self.refused(2, "cannot be rewritten in place", "remove", "-", "a.txt")
        self.refused(1, "standard input is empty", "list", "-")
        self.assertFalse(os.path.exists(self.path("-")))

    def test_verbs_that_refuse_standard_input_never_read_it(self):
        # A pipe whose writer never closes: a verb that read it would wait forever.
        reader, writer = os.pipe()
        self.addCleanup(os.close, writer)
        try:
            for verb in (["rekey", "-", "--no-key"], ["remove", "-", "a.txt"]):
                result = subprocess.run([TOOL, *verb], cwd=self.dir, stdin=reader,
                                        capture_output=True, text=True, timeout=20)
                self.assertEqual(result.returncode, 2, (verb, result.stderr))
                self.assertIn("cannot be rewritten in place", result.stderr, verb)
            self.ok("create", "x.qar", "app/data", "-q")
            result = subprocess.run([TOOL, "attach", "-", "x.qar", "-o", "out.bin"], cwd=self.dir,
                                    stdin=reader, capture_output=True, text=True, timeout=20)
            self.assertEqual(result.returncode, 1, result.stderr)
            self.assertIn("cannot open the stub '-'", result.stderr)
        finally:
            os.close(reader)

    def test_messages_name_the_stream_not_its_scratch_copy(self):
        self.write("key.txt", "k" * 32)
        self.write("other-key.txt", "o" * 32)
        self.ok("create", "keyed.qar", "app/data", "--key-file", "key.txt", "-q")
        with open(self.path("keyed.qar"), "rb") as f:
            keyed = f.read()
        for verb, given, says in [
                (["list", "-"], b"not an archive\n", "standard input is not an archive"),
                (["test", "-"], keyed, "standard input is a keyed archive"),
                (["extract", "-", "--key-file", "other-key.txt"], keyed, "wrong key for standard input"),
                (["create", "-", "app/empty"], b"", "nothing to archive; standard output")]:
            result = subprocess.run([TOOL, *verb], cwd=self.dir, input=given, capture_output=True)
            self.assertEqual(result.returncode, 1, (verb, result.stderr))
            self.assertIn(says, result.stderr.decode(), verb)
            self.assertNotIn("quillmar-stream", result.stderr.decode(), verb)

    def test_an_endless_standard_input_is_refused_at_the_size_limit(self):
        # The spool stops where no archive can reach, instead of filling the disk.
        # It writes 2 GiB on the way, so it needs that much room to say anything.
        free = shutil.disk_usage(self.path("runtime")).free
        if free < 3 << 30:
            skips.skip_test(self, "disk", f"{free >> 20} MiB free in {tempfile.gettempdir()}, "
                            "fewer than the 3 GiB the 2 GiB spool needs")
        env = dict(os.environ, TMPDIR=self.path("runtime"))
        with open("/dev/zero", "rb") as zeros:
            result = subprocess.run([TOOL, "list", "-"], cwd=self.dir, env=env, stdin=zeros,
                                    capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("standard input holds 2 GiB or more", result.stderr)
        self.assertEqual(os.listdir(self.path("runtime")), [])  # the spool is gone

    def test_the_key_and_the_archive_cannot_both_be_standard_input(self):
        self.write("key.txt", "k" * 32)
        self.ok("create", "keyed.qar", "app/data", "--key-file", "key.txt", "-q")
        for verb in (["list", "-"], ["list", "keyed.qar", "-"], ["test", "-"],
                     ["extract", "-", "-C", "out"]):
            with open(self.path("keyed.qar"), "rb") as archive:
                result = subprocess.run([TOOL, *verb, "--key-file", "-"], cwd=self.dir,
                                        stdin=archive, capture_output=True, text=True)
            self.assertEqual(result.returncode, 2, (verb, result.stderr))
            self.assertIn("cannot both be standard input", result.stderr, verb)
        with open(self.path("key.txt"), "rb") as key:
            listed = subprocess.run([TOOL, "list", "keyed.qar", "--key-file", "-", "-q"],
                                    cwd=self.dir, stdin=key, capture_output=True, text=True)
        self.assertEqual(listed.returncode, 0, listed.stderr)

    def settings(self, launcher):
        lines = self.ok("settings", launcher).stdout.splitlines()
        return {k.strip(): v.strip() for k, v in (line.split(":", 1) for line in lines)}


class StubSettingsTest(ToolTest):
    def settings(self, launcher):
        lines = self.ok("settings", launcher).stdout.splitlines()
        return {k.strip(): v.strip() for k, v in (line.split(":", 1) for line in lines)}

    def test_a_packed_stub_passes_on_its_settings_unless_options_are_given(self):
        self.ok("pack", "app", "-o", "first.run", "--program", "run", "--target", "host",
                "--delete-after-run", "-q")
        self.write("app/other", "#!/bin/sh\n")
        self.ok("pack", "app", "-o", "second.run", "--stub", "first.run", "-q")
        kept = self.settings("second.run")
        self.assertEqual((kept["program"], kept["delete after run"]), ("run", "yes"))
        self.ok("pack", "app", "-o", "third.run", "--stub", "first.run", "--program", "other",
                "--keep-after-run", "-q")
        changed = self.settings("third.run")
        self.assertEqual((changed["program"], changed["delete after run"]), ("other", "no"))
        self.refused(2, "contradict", "pack", "app", "-o", "x.run", "--stub", "first.run",
                     "--splash", "--no-splash")


def pe_checksum(data, field):
    """The PE checksum: 16-bit words (an odd last byte as a word of its own)
    summed with the carry folded back after each, the field itself as zero,
    plus the file's length."""
    total = 0
    padded = data + b"\0" * (len(data) % 2)
    for at, (word,) in zip(range(0, len(padded), 2), struct.iter_unpack("<H", padded)):
        if field <= at < field + 4:
            continue
        total += word
        total = (total & 0xFFFF) + (total >> 16)
    return total + len(data)


class WindowsLauncherTest(ToolTest):
    ICON = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "two-images.ico")
    # target, file beside the tool, optional header magic, machine
    LAUNCHERS = [("win32", "launcher.exe", 0x10B, 0x14C), ("win64", "launcher64.exe", 0x20B, 0x8664)]

    def image(self, name):
        with open(self.path(name), "rb") as f:
            data = f.read()
        return data, Image(data)

    def test_each_launcher_keeps_its_image_right_through_every_change(self):
        self.write("win/run.exe", "MZ")
        self.write("win/data.txt", "data")
        for target, file, magic, machine in self.LAUNCHERS:
            with self.subTest(target):
                if not os.path.exists(os.path.join(os.path.dirname(TOOL), file)):
                    skips.skip_test(self, "mingw", f"no {file} beside the tool "
                                    "(not built: no mingw-w64 when configured)")
                self.ok("pack", "win", "-o", f"{target}.exe", "--program", "run.exe",
                        "--target", target, "--icon", self.ICON, "--company", "Example Ltd", "-q")
                data, image = self.image(f"{target}.exe")
                self.assertEqual((image.magic, image.machine, image.subsystem), (magic, machine, 2))
                # The grown resource section is the image's last, named by
                # directory 2, and SizeOfImage covers it; it holds the icon's
                # two images and the version resource.
                name, virtual_size, address, _, _ = image.sections[-1]
                self.assertEqual(name, ".rsrc")
                self.assertEqual(image.directories[2], (address, virtual_size))
                size_of_image = struct.unpack_from("<I", data, image.optional + 56)[0]
                self.assertEqual(size_of_image, (address + virtual_size + 0xFFF) & ~0xFFF)
                self.assertEqual(image.directories[4], (0, 0))
                resources = image.resources()
                self.assertEqual(struct.unpack_from("<H", resources[(14, 1)], 4)[0], 2)
                self.assertIn("Example Ltd".encode("utf-16-le"), resources[(16, 1)])
                record = next(s for s in image.sections if s[0] == ".qmset")[4]
                self.assertEqual(data[record:record + 53], b"run.exe".ljust(50) + b"nnn")
                # settings writes the checksum over the whole file, archive included.
                self.ok("settings", f"{target}.exe", "--splash", "-q")
                data, image = self.image(f"{target}.exe")
                self.assertEqual(data[record + 50:record + 53], b"jnn")
                checksum = struct.unpack_from("<I", data, image.optional + 64)[0]
                self.assertEqual(checksum, pe_checksum(data, image.optional + 64))
                self.assertEqual(self.settings(f"{target}.exe")["launcher"],
                                 f"Windows ({target[3:]}-bit)")

    def settings(self, launcher):
        lines = self.ok("settings", launcher).stdout.splitlines()
        return {k.strip(): v.strip() for k, v in (line.split(":", 1) for line in lines)
                if not k.startswith("  ")}


if __name__ == "__main__":
    TOOL = os.path.abspath(sys.argv.pop(1))
    # Each runs as a test of its own, so that where it skips the others still
    # report Passed.
    skips.unittest_main(apart=("test_an_endless_standard_input_is_refused_at_the_size_limit",
                               "test_each_launcher_keeps_its_image_right_through_every_change"))
