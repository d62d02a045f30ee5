"""Every test of this build runs with the sanitizer options that give a fault
a status of its own: a test registered without them would read a memory error
as the tool's refusal again.

Usage: sanitizer_environment_test.py CTEST BUILD_DIR VARIABLE=VALUE...
"""
import json
import subprocess
import sys


def main():
    ctest, build, *wanted = sys.argv[1:]
    shown = subprocess.run([ctest, "--show-only=json-v1"], cwd=build, check=True,
                           capture_output=True, text=True)
    tests = json.loads(shown.stdout)["tests"]
    lacking = {}
    for test in tests:
        environment = next((p["value"] for p in test.get("properties", [])
                            if p["name"] == "ENVIRONMENT"), [])
        missing = [variable for variable in wanted if variable not in environment]
        if missing:
            lacking[test["name"]] = missing
    for name, missing in sorted(lacking.items()):
        print(f"FAIL: {name} runs without {', '.join(missing)}")
    if lacking or not tests:
        return 1
    print(f"all {len(tests)} tests run with {', '.join(wanted)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
