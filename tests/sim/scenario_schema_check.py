#!/usr/bin/env python3
"""The scenario schema (docs/scenario.schema.json) against replay-host --check.

Every shipped scenario and every case of schema_cases.json goes through both: the
packaged validator (Debian's python3-jsonschema, draft 2020-12) and the program's own
reader. They must agree: what --check refuses the schema refuses, and what --check takes
the schema takes, except for the cases whose "rejected_by_check" names what only the
reader can find.

  scenario_schema_check.py --schema FILE --cases FILE --host PROGRAM [--runner PROGRAM]
                           [--doc PAGE.md] SCENARIO.json...

The examples of a page (its ```json scenario blocks, docs/scenario.md) must be taken by both.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

import jsonschema


def check(host, path):
    """replay-host --check on the file: its exit status and standard error."""
    run = subprocess.run(host + ["--check", path], stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    return run.returncode, run.stderr.decode("utf-8", "replace")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--schema", required=True)
    parser.add_argument("--cases", required=True)
    parser.add_argument("--host", required=True)
    parser.add_argument("--runner", default="", help="runs the host program (an emulator), if any")
    parser.add_argument("--doc", action="append", default=[], help="a page whose scenario examples must be valid")
    parser.add_argument("scenarios", nargs="+")
    args = parser.parse_args()
    host = ([args.runner] if args.runner else []) + [args.host]

    with open(args.schema, encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)

    passed = 0
    failed = []

    def verdict(name, ok, what):
        nonlocal passed
        if ok:
            passed += 1
        else:
            failed.append(name + ": " + what)

    def schema_errors(document):
        return [e.message for e in validator.iter_errors(document)]

    # The shipped scenarios: the schema takes exactly those --check takes; text that is no
    # JSON is refused by both.
    for path in args.scenarios:
        code, err = check(host, path)
        try:
            with open(path, encoding="utf-8") as f:
                errors = schema_errors(json.load(f))
        except json.JSONDecodeError as e:
            errors = ["not JSON: " + str(e)]
        verdict(os.path.basename(path), (code == 0) == (not errors),
                "--check exit %d (%s), schema: %s" % (code, err.strip(), errors[:2] or "valid"))

    with open(args.cases, encoding="utf-8") as f:
        cases = json.load(f)["cases"]
    for page in args.doc:
        with open(page, encoding="utf-8") as f:
            examples = re.findall(r"```json scenario\n(.*?)```", f.read(), re.S)
        if not examples:
            failed.append(page + ": no ```json scenario example")
        for number, text in enumerate(examples):
            cases.append({"why": "example %d of %s" % (number + 1, os.path.basename(page)),
                          "scenario": json.loads(text), "valid": True})
    with tempfile.TemporaryDirectory() as folder:
        for number, case in enumerate(cases):
            name = "case %d (%s)" % (number, case["why"])
            path = os.path.join(folder, "case%d.json" % number)
            with open(path, "w", encoding="utf-8") as f:
                json.dump(case["scenario"], f, ensure_ascii=False)
            code, err = check(host, path)
            errors = schema_errors(case["scenario"])
            if not case["valid"]:
                verdict(name, bool(errors) and code == 4,
                        "schema: %s, --check exit %d %s" % (errors[:1] or "valid", code, err.strip()))
            elif "rejected_by_check" in case:
                verdict(name, not errors and code == 4,
                        "schema: %s, --check exit %d %s" % (errors[:1] or "valid", code, err.strip()))
            else:
                verdict(name, not errors and code == 0,
                        "schema: %s, --check exit %d %s" % (errors[:1] or "valid", code, err.strip()))

    for line in failed:
        print("FAILED " + line)
    print("%d passed, %d failed" % (passed, len(failed)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
