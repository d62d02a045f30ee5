"""How a Python test that cannot run here says so, the same way as the shell
tests (scripts/skip-lib.sh): it says "SKIP: " and its reason and exits 77,
which CTest reports as "Skipped" (the tests set SKIP_RETURN_CODE 77); or,
where QUILLMAR_REQUIRE names the skip's category (a comma-separated list, or
"all"), it fails instead, on a machine where that kind of test must run.
The categories are those listed in scripts/skip-lib.sh.

unittest_main() runs a unittest module so that a skipped case makes the
whole run report Skipped, never Passed, and can set cases apart that CTest
runs as a test of their own."""

import os
import sys
import unittest

SKIPPED_EXIT_CODE = 77


def required(category):
    """Whether QUILLMAR_REQUIRE names the category."""
    named = [name.strip() for name in os.environ.get("QUILLMAR_REQUIRE", "").split(",")]
    return category in named or "all" in named


def refusal(category, reason):
    return f"QUILLMAR_REQUIRE names '{category}', but this cannot run here: {reason}"


def skip(category, reason):
    """Ends the program as skipped, saying why, or as failed when the
    category is required."""
    if required(category):
        print(f"FAIL: {refusal(category, reason)}", flush=True)
        sys.exit(1)
    print(f"SKIP: {reason}", flush=True)
    sys.exit(SKIPPED_EXIT_CODE)


def skip_test(test, category, reason):
    """Skips the running unittest case, or fails it when the category is
    required."""
    if required(category):
        test.fail(refusal(category, reason))
    test.skipTest(reason)


def skip_unless(condition, category, reason):
    """A decorator: the case runs when the condition holds, and is otherwise
    skipped (or fails, when the category is required)."""
    def decorate(case):
        if condition:
            return case

        def refused(test, *args, **kwargs):
            skip_test(test, category, reason)
        refused.__name__, refused.__doc__ = case.__name__, case.__doc__
        return refused
    return decorate


def _cases(suite):
    for item in suite:
        if isinstance(item, unittest.TestSuite):
            yield from _cases(item)
        else:
            yield item


def unittest_main(apart=()):
    """Runs the cases of the __main__ module and exits: 1 when one failed or
    none ran, 77 when one was skipped (each skip named on a "SKIP: " line),
    else 0. A case whose method name is in |apart| runs only when the
    command line says --apart NAME, and then alone: CTest registers it as a
    test of its own, whose skip leaves the others' result alone."""
    only = None
    if "--apart" in sys.argv[1:-1]:
        at = sys.argv.index("--apart")
        only = sys.argv[at + 1]
        del sys.argv[at:at + 2]
        if only not in apart:
            print(f"FAIL: {only} is not a case set apart", flush=True)
            sys.exit(1)
    loaded = unittest.defaultTestLoader.loadTestsFromModule(sys.modules["__main__"])
    chosen = [case for case in _cases(loaded)
              if case._testMethodName == only or (only is None and case._testMethodName not in apart)]
    result = unittest.TextTestRunner(verbosity=2).run(unittest.TestSuite(chosen))
    if not result.wasSuccessful():
        sys.exit(1)
    if result.testsRun == 0:
        print("FAIL: no test case was chosen", flush=True)
        sys.exit(1)
    for case, reason in result.skipped:
        print(f"SKIP: {case.id().removeprefix('__main__.')}: {reason}", flush=True)
    sys.exit(SKIPPED_EXIT_CODE if result.skipped else 0)
