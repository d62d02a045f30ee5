#!/usr/bin/env python3
"""Tests of the guide runner itself on small guides: which blocks run, what
carries from one block to the next, and how a failure is reported."""

import io
import os
import sys
import tempfile
import unittest
from unittest import mock

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import guide_test  # noqa: E402
import skips  # noqa: E402

GUIDE = """# A guide

```sh
echo one > made-by-first.txt
```

```text
exit 1
```

<!-- guide: needs wine -->
```sh
exit 1
```

<!-- guide: needs wine -->
Some words between the marker and the block.

## Second part

````sh
cat made-by-first.txt
printf '```\\n'
````

```sh
false
echo never
```

```sh
echo this never runs > after-failure.txt
```
"""


class ParseTest(unittest.TestCase):
    def test_only_sh_blocks_with_their_needs_and_places(self):
        blocks = guide_test.parse_blocks(GUIDE)
        self.assertEqual([b.line for b in blocks], [3, 12, 21, 26, 31])
        self.assertEqual([b.needs for b in blocks], [None, "wine", None, None, None])
        self.assertEqual(blocks[2].section, "Second part")
        # A longer fence holds a shorter one as text.
        self.assertEqual(blocks[2].text, "cat made-by-first.txt\nprintf '```\\n'\n")

    def test_faults_of_the_guide_itself(self):
        for text, says in [("```sh\necho open\n", "never closed"),
                           ("<!-- guide: needs coffee -->\n```sh\n```\n", "unknown need")]:
            with self.subTest(says=says):
                with self.assertRaisesRegex(guide_test.GuideError, says):
                    guide_test.parse_blocks(text)


class RunTest(unittest.TestCase):
    def run_text(self, text):
        with tempfile.NamedTemporaryFile("w", suffix=".md", delete=False) as f:
            f.write(text)
        self.addCleanup(os.unlink, f.name)
        out = io.StringIO()
        status = guide_test.run_guide(f.name, tool_dir="/nonexistent", out=out)
        return status, out.getvalue()

    def test_first_failure_is_named_and_ends_the_run(self):
        status, out = self.run_text(GUIDE)
        self.assertEqual(status, 1)
        self.assertIn("skipped block 2 (line 12, section 'A guide'): it needs wine", out)
        self.assertIn("FAIL: block 4 (line 26, section 'Second part') ended with exit 1", out)
        # The earlier blocks ran in one folder; -e stopped the failing block.
        self.assertNotIn("never\n", out.replace("echo never", ""))
        self.assertNotIn("block 5", out)

    def test_passing_guide_and_the_environment_blocks_see(self):
        status, out = self.run_text(
            "```sh\n"
            "test \"$HOME\" = \"$(pwd)\"\n"
            "test \"$XDG_RUNTIME_DIR\" = \"$(pwd)/.runtime\"\n"
            "test \"${PATH%%:*}\" = /nonexistent\n"
            "test -z \"${QUILLMAR_KEY:-}\"\n"
            "```\n")
        self.assertEqual(status, 0, out)
        self.assertIn("1 block(s) ran, 0 skipped, all passed", out)

    def test_unset_variable_fails_the_block(self):
        status, out = self.run_text("```sh\necho \"$NO_SUCH_VARIABLE_HERE\"\n```\n")
        self.assertEqual(status, 1, out)

    def test_a_skipped_block_makes_the_run_skipped_or_failed_where_required(self):
        guide = "```sh\ntrue\n```\n\n<!-- guide: needs wine -->\n```sh\nexit 1\n```\n"
        for require, status, says in [
                ("", 77, "SKIP: block 2 (line 6, section '(top)') needs wine: "
                         "Wine is not used in this build"),
                ("display,wine", 1, "FAIL: block 2 (line 6, section '(top)'): QUILLMAR_REQUIRE "
                                    "names 'wine', but this cannot run here")]:
            with self.subTest(require=require):
                with mock.patch.dict(os.environ, {"QUILLMAR_REQUIRE": require}):
                    got, out = self.run_text(guide)
                self.assertEqual(got, status, out)
                self.assertIn("1 block(s) ran, 1 skipped, all passed", out)
                self.assertIn(says, out)


if __name__ == "__main__":
    os.environ["QUILLMAR_KEY"] = "a key the runner must not pass on to the guide"
    skips.unittest_main()
