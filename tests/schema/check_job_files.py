#!/usr/bin/env python3
"""Checks the job-file schema against tarnwick's own loader.

Every job file found under the given directories, and every case of the table
below, is read twice: by the built program (`tarnwick show-jobs -f FILE`) and
by this script, which validates it against the schema. Where the loader
accepts a file, the schema must accept it; where the loader refuses it for the
kind of a value (a type error, "jobs" next to "jobs:pre", a malformed
"arguments"), the schema must refuse it too. Refusals of other kinds (syntax,
repeated keys, a default outside its allowed values) are beyond a schema and
are not compared.

One difference is on purpose: the loader ignores keys that a job, shell,
conditional or argument does not know, while the schema flags them (they are
mostly typos that editors should underline). Such flags are the only schema
errors allowed on a file the loader accepts, and the typo cases below must
get them.

Usage: check_job_files.py --tarnwick BIN --schema SCHEMA [--lenient DIR_OR_FILE]... [DIR_OR_FILE]...
Files below a --lenient path may hold unknown keys on purpose (test fixtures
of the loader's rule that ignores them); elsewhere (the examples) none.
Exit status 77 (skipped) when python3-yaml or python3-jsonschema is missing.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

try:
    import jsonschema
    import yaml
except ImportError as e:  # pragma: no cover - depends on the machine
    print(f"skipped: {e} (install python3-yaml and python3-jsonschema)")
    sys.exit(77)

import json

# ---------------------------------------------------------------------------
# Reading YAML the way tarnwick does.
#
# PyYAML resolves plain scalars by YAML 1.1 rules of its own: it knows no
# y/n booleans, turns dates into datetime objects and 1:20 into numbers. Here
# a plain scalar gets the JSON type that the job-file loader gives it: null
# for the null words, a boolean for every word a boolean field accepts, a
# number for integers and floats, a string for everything else. Quoted and
# block scalars are strings unless tagged otherwise.

NULL_WORDS = {"", "~", "null", "Null", "NULL"}
TRUE_WORDS = {"true", "True", "TRUE", "y", "Y", "yes", "Yes", "YES", "on", "On", "ON"}
FALSE_WORDS = {"false", "False", "FALSE", "n", "N", "no", "No", "NO", "off", "Off", "OFF"}

CORE = "tag:yaml.org,2002:"
INT_RE = re.compile(r"[-+]?(0[xX][0-9a-fA-F]+|0[bB][01]+|0[oO][0-7]+|0[0-7]*|[1-9][0-9]*)$")
FLOAT_RE = re.compile(r"[-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?$")
SPECIAL_FLOATS = {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF", "-.inf", "-.Inf", "-.INF",
                  ".nan", ".NaN", ".NAN"}
DATE_RE = re.compile(r"[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}([Tt ][0-9]{1,2}:[0-9]{2}:[0-9]{2}.*)?$")


def plain_tag(text):
    if text in NULL_WORDS:
        return CORE + "null"
    if text in TRUE_WORDS or text in FALSE_WORDS:
        return CORE + "bool"
    if text == "<<":
        return CORE + "merge"
    if text in SPECIAL_FLOATS:
        return CORE + "float"
    if DATE_RE.match(text):
        return CORE + "str"  # JSON has no timestamps
    digits = text.replace("_", "")
    if INT_RE.match(digits):
        return CORE + "int"
    if FLOAT_RE.match(digits):
        return CORE + "float"
    return CORE + "str"


class JobFileLoader(yaml.SafeLoader):
    def resolve(self, kind, value, implicit):
        if kind is yaml.ScalarNode:
            return plain_tag(value) if implicit[0] else CORE + "str"
        return super().resolve(kind, value, implicit)

    # Keys are texts, as written; a null key is the empty text.
    def construct_mapping(self, node, deep=False):
        self.flatten_mapping(node)
        mapping = {}
        for key_node, value_node in node.value:
            if isinstance(key_node, yaml.ScalarNode):
                key = "" if key_node.tag == CORE + "null" else key_node.value
            else:
                key = repr(self.construct_object(key_node, deep=True))
            mapping[key] = self.construct_object(value_node, deep=deep)
        return mapping


def construct_bool(loader, node):
    text = loader.construct_scalar(node)
    if text in TRUE_WORDS:
        return True
    if text in FALSE_WORDS:
        return False
    return text  # "!!bool maybe" is no boolean for the loader either


def construct_int(loader, node):
    text = loader.construct_scalar(node).replace("_", "")
    try:
        return int(text, 0)
    except ValueError:
        try:
            return int(text, 8)
        except ValueError:
            return text


def construct_float(loader, node):
    text = loader.construct_scalar(node)
    try:
        return float(text.replace("_", "").replace(".inf", "inf").replace(".Inf", "inf"))
    except ValueError:
        return 0.0 if text.lower().endswith("nan") else text


def construct_by_kind(loader, suffix_or_node, node=None):
    """Any other tag: the node as the plain scalar, list or mapping it is."""
    node = node if node is not None else suffix_or_node
    if isinstance(node, yaml.ScalarNode):
        return loader.construct_scalar(node)
    if isinstance(node, yaml.SequenceNode):
        return [loader.construct_object(n, deep=True) for n in node.value]
    return loader.construct_mapping(node, deep=True)


JobFileLoader.add_constructor(CORE + "bool", construct_bool)
JobFileLoader.add_constructor(CORE + "int", construct_int)
JobFileLoader.add_constructor(CORE + "float", construct_float)
for name in ("timestamp", "binary", "set", "omap", "pairs"):
    JobFileLoader.add_constructor(CORE + name, construct_by_kind)
JobFileLoader.add_multi_constructor("", construct_by_kind)


def load_yaml(text):
    return yaml.load(text, Loader=JobFileLoader)


# ---------------------------------------------------------------------------
# The loader's verdict.

# The first line of a load report: FILE:LINE:COLUMN: and the message.
TYPE_REFUSAL = re.compile(r":\d+:\d+: (expected |(job \"[^\"]*\": )?jobs and jobs:pre are mutually exclusive$"
                          r"|(job \"[^\"]*\"(, argument \"[^\"]*\")?: )?failed to unmarshal arguments$)")
ANSI = re.compile(r"\x1b\[[0-9;]*m")


def loader_verdict(tarnwick, path):
    """("ok", None), ("type", message) or ("other", message)."""
    run = subprocess.run([tarnwick, "show-jobs", "-f", path], capture_output=True, text=True,
                         errors="replace", timeout=60)
    if run.returncode == 0:
        return "ok", None
    message = ANSI.sub("", run.stdout).strip()
    first = message.splitlines()[0] if message else ""
    return ("type" if TYPE_REFUSAL.search(first) else "other"), message


UNKNOWN_KEY = "unknown key"


def only_unknown_keys(err):
    """Whether an error says no more than that some keys are unknown; for a
    choice (anyOf), whether one branch fails for unknown keys alone."""
    if err.validator == "additionalProperties":
        return True
    if err.validator in ("anyOf", "oneOf") and err.context:
        branches = {}
        for sub in err.context:
            branches.setdefault(sub.relative_schema_path[0], []).append(sub)
        return any(all(only_unknown_keys(e) for e in errs) for errs in branches.values())
    return False


def schema_errors(validator, text):
    """[(kind, message)]: kind is UNKNOWN_KEY for a key the schema does not know."""
    try:
        document = load_yaml(text)
    except yaml.YAMLError as e:
        return [("yaml", f"not readable as YAML: {e}")]
    return [(UNKNOWN_KEY if only_unknown_keys(err) else "type",
             f"{'/'.join(str(p) for p in err.absolute_path) or '(top)'}: {err.message}")
            for err in validator.iter_errors(document)]


# ---------------------------------------------------------------------------
# Cases the example files do not cover: (name, expected to load, job file).

CASES = [
    # Accepted.
    ("null bodies, lists and values", True,
     "a:\nb:\n  script:\n  shell: ~\n  variables: {E: ~}\n  arguments:\n    free:\n  conditional: [~]\n"),
    ("texts take any scalar", True,
     "a:\n  workDir: 1.0\n  script: [yes, 007, 0x1F, ~, true, 1e3, 2001-12-14, 1:20, .inf, !!str 5]\n"
     "  variables: {PORT: 8080, DEBUG: true, OFF: off}\n  shell: {type: 5, server: on}\n"),
    ("boolean words", True,
     "".join(f"j{i}:\n  allowFail: {w}\n  shell: {{interactive: {w}}}\n"
             for i, w in enumerate(sorted(TRUE_WORDS | FALSE_WORDS) + ["~", "!!bool yes"]))),
    ("jobs beside a null jobs:pre", True, "a: {jobs: [x], jobs:pre: ~}\nb: {jobs: ~, jobs:pre: [x]}\n"),
    ("arguments in both forms", True,
     "a:\n  arguments:\n    v: The version\n    n: 5\n"
     "    c: {description: Channel, default: b, allowed: [a, b]}\n"),
    ("unknown keys below the top: typos to the schema", "typo",
     "a:\n  scripts: [x]\n  shell: {colour: red}\n  conditional: [{when: x, overwrite: {nonsense: [1]}}]\n"),
    ("a misspelt shell key", "typo", "a:\n  shell: {type: docker, imgae: alpine}\n"),
    ("an unknown argument key", "typo", "a:\n  arguments: {v: {description: d, defualt: x}}\n"),
    ("an overwrite with conditional and arguments loads", True,
     "a:\n  conditional:\n    - if: [{}]\n      overwrite: {conditional: [], arguments: {x: y}, jobs: [b]}\n"),
    ("merge keys", True,
     ".base: &base\n  shell: {type: custom}\n  allowFail: yes\nb:\n  <<: *base\n  script: [x]\n"),
    ("an empty document", True, "---\n"),
    # Refused for the kind of a value.
    ("quoted true in a boolean field", False, "a:\n  allowFail: 'true'\n"),
    ("tagged string in a boolean field", False, "a:\n  shell: {interactive: !!str yes}\n"),
    ("a number in a boolean field", False, "a:\n  allowFail: 1\n"),
    ("a word that is no boolean", False, "a:\n  allowFail: maybe\n"),
    ("a scalar for a list", False, "a:\n  script: echo hi\n"),
    ("a list for a text", False, "a:\n  workDir: [x]\n"),
    ("a mapping in a text list", False, "a:\n  jobs:post: [{x: 1}]\n"),
    ("a list as a variable value", False, "a:\n  variables: {K: [1]}\n"),
    ("a scalar foreach entry", False, "a:\n  foreach: [x]\n"),
    ("a scalar if entry", False, "a:\n  if: [x]\n"),
    ("a scalar shell", False, "a:\n  shell: bash\n"),
    ("a list job body", False, "a: [x]\n"),
    ("a scalar job body", False, "a: x\n"),
    ("a list document", False, "- a\n- b\n"),
    ("a scalar document", False, "just text\n"),
    ("a scalar conditional", False, "a:\n  conditional: x\n"),
    ("a scalar conditional entry", False, "a:\n  conditional: [x]\n"),
    ("a scalar overwrite", False, "a:\n  conditional: [{if: [{}], overwrite: x}]\n"),
    ("a bad field inside an overwrite", False, "a:\n  conditional: [{overwrite: {script: x}}]\n"),
    ("jobs and jobs:pre", False, "a: {jobs: [], jobs:pre: [x]}\n"),
    ("jobs and jobs:pre in an overwrite", False,
     "a:\n  conditional: [{overwrite: {jobs: [x], jobs:pre: [y]}}]\n"),
    ("arguments as a list", False, "a:\n  arguments: [x]\n"),
    ("arguments as a scalar", False, "a:\n  arguments: x\n"),
    ("an argument as a list", False, "a:\n  arguments: {v: [x]}\n"),
    ("an argument with a scalar allowed", False, "a:\n  arguments: {v: {allowed: x}}\n"),
    ("an argument with a list description", False, "a:\n  arguments: {v: {description: [x]}}\n"),
    ("a list bootCommand entry", False, "a:\n  shell: {bootCommand: [[x]]}\n"),
]


def job_files(paths):
    for path in paths:
        if not os.path.exists(path):
            raise SystemExit(f"no such file or directory: {path}")
        if os.path.isfile(path):
            yield path
            continue
        for root, dirs, files in os.walk(path):
            dirs.sort()
            for name in sorted(files):
                if name.endswith((".yml", ".yaml")):
                    yield os.path.join(root, name)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tarnwick", required=True)
    parser.add_argument("--schema", required=True)
    parser.add_argument("--lenient", action="append", default=[])
    parser.add_argument("paths", nargs="*")
    args = parser.parse_args()

    with open(args.schema, encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)

    failures = []

    def compare(name, path, text, expected=None, lenient=False):
        typo = expected == "typo"
        if typo:
            expected = True
        verdict, message = loader_verdict(args.tarnwick, path)
        if expected is not None and (verdict == "ok") != expected:
            failures.append(f"{name}: the loader {'refused' if expected else 'accepted'} it "
                            f"unexpectedly{': ' + message if message else ''}")
            return
        if verdict == "other":
            return
        errors = schema_errors(validator, text)
        other = [m for kind, m in errors if kind != UNKNOWN_KEY]
        unknown = [m for kind, m in errors if kind == UNKNOWN_KEY]
        if verdict == "ok" and other:
            failures.append(f"{name}: the loader accepts it, the schema does not:\n    " + "\n    ".join(other))
        elif verdict == "ok" and unknown and not typo and not lenient:
            failures.append(f"{name}: the schema flags keys it should know:\n    " + "\n    ".join(unknown))
        elif typo and not unknown:
            failures.append(f"{name}: the schema does not flag the unknown keys")
        elif verdict == "type" and not errors:
            failures.append(f"{name}: the loader refuses it ({message}), the schema accepts it")

    checked = 0
    lenient = set(job_files(args.lenient))
    for path in list(job_files(args.paths)) + sorted(lenient):
        with open(path, encoding="utf-8", errors="replace") as f:
            compare(path, path, f.read(), lenient=path in lenient)
        checked += 1

    with tempfile.TemporaryDirectory() as tmp:
        for i, (name, ok, text) in enumerate(CASES):
            path = os.path.join(tmp, f"case{i}.yml")
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            compare(name, path, text, expected=ok)

    for failure in failures:
        print("FAIL " + failure)
    print(f"{checked} job files and {len(CASES)} cases compared, {len(failures)} disagreements")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
