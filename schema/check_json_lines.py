#!/usr/bin/env python3
"""Checks JSON lines against a JSON Schema, each line a document of its own.

  check_json_lines.py SCHEMA FILE...      (FILE "-" reads standard input)

Prints FILE:LINE: what is wrong, for each line that is no JSON or does not follow the schema;
exits 1 when there was one, 0 otherwise (and says how many lines it checked). Needs Debian's
python3-jsonschema (scripts/install-deps.sh installs it).
"""
import json
import sys

import jsonschema


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    validator_class = jsonschema.validators.validator_for(schema)
    validator_class.check_schema(schema)
    validator = validator_class(schema)
    bad = 0
    checked = 0
    for name in argv[2:]:
        stream = sys.stdin if name == "-" else open(name, encoding="utf-8")
        with stream:
            for number, line in enumerate(stream, 1):
                if not line.strip():
                    continue
                checked += 1
                try:
                    document = json.loads(line)
                except json.JSONDecodeError as error:
                    print(f"{name}:{number}: not JSON: {error}")
                    bad += 1
                    continue
                for error in validator.iter_errors(document):
                    where = "/".join(str(p) for p in error.absolute_path) or "(the line)"
                    print(f"{name}:{number}: {where}: {error.message}")
                    bad += 1
    print(f"check_json_lines: {checked} lines checked, {bad} problems", file=sys.stderr)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
