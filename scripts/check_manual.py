#!/usr/bin/env python3
"""Holds the manual page and the README to the program: the commands, each
command's flags and the exit statuses they name must be the ones the program
has. The commands and flags come from the built program's own usage texts
(`tarnwick`, `tarnwick CMD -h`), the exit statuses from the source (every
RequestExit and main's returns).

    check_manual.py --tarnwick BIN --manual docs/tarnwick.1 --readme README.md --source src

Prints each disagreement and exits 1; exits 0 when all agree.
"""
import argparse
import os
import re
import subprocess
import sys

FLAG = re.compile(r"(?:^|[\s\[\"(])-([a-z][a-z-]*)")
# -h and -help are answered by the flag parser of every command.
HELP = {"h", "help"}


def program_commands(binary):
    out = run([binary])
    commands = []
    in_list = False
    for line in out.splitlines():
        if line.startswith("Commands:"):
            in_list = True
        elif in_list:
            m = re.match(r"\s+(\S+) - ", line)
            if m:
                commands.append(m.group(1))
    return commands


def program_flags(binary, command):
    # The usage goes to standard error, one "  -name" line per flag.
    text = run([binary, command, "-h"], stderr=True)
    return {m.group(1) for m in re.finditer(r"^  -([a-z][a-z-]*)", text, re.M)}


def run(argv, stderr=False):
    env = dict(os.environ, NO_COLOR="1")
    r = subprocess.run(argv, capture_output=True, text=True, env=env, stdin=subprocess.DEVNULL, timeout=60)
    if r.returncode != 0:
        sys.exit(f"{' '.join(argv)} exited with {r.returncode}")
    return r.stderr if stderr else r.stdout


def source_statuses(src):
    statuses = set()
    for folder, _, files in os.walk(src):
        for name in files:
            if not name.endswith((".cpp", ".h")):
                continue
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                text = f.read()
            statuses |= {int(n) for n in re.findall(r"\bRequestExit\((\d+)\)", text)}
            if name == "main.cpp":
                body = text[text.index("int main(") :]
                statuses |= {int(n) for n in re.findall(r"\breturn (?:finalStatus\()?(\d+)", body)}
    return statuses


def roff_sections(path):
    """The manual's sections, each a list of lines with roff escapes undone."""
    sections = {}
    current = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith('.\\"'):
                continue
            line = line.replace("\\-", "-").replace("\\(dq", '"').replace("\\ ", " ").replace("\\&", "")
            if line.startswith(".SH "):
                current = line[4:].strip().strip('"')
                sections[current] = []
            elif current:
                sections[current].append(line)
    return sections


def words(line):
    """The words of a roff line, without its macro and quotes."""
    if line.startswith("."):
        line = line.split(None, 1)[1] if " " in line else ""
    return line.replace('"', " ").split()


def manual_synopsis(lines):
    """command -> flags, one entry per .br-separated line of the synopsis."""
    result = {}
    for group in "\n".join(lines).split("\n.br\n"):
        tokens = [w for line in group.splitlines() for w in words(line)]
        tokens = [t.strip("[]") for t in tokens if t.strip("[]")]
        if len(tokens) < 2 or tokens[0] != "tarnwick":
            continue
        command = tokens[1] if not tokens[1].startswith("-") else "run"
        result[command] = {m.group(1) for m in FLAG.finditer(" ".join(tokens))}
    return result


def tagged_items(lines):
    """The tag line of every .TP item."""
    return [lines[i + 1] for i, line in enumerate(lines[:-1]) if line == ".TP"]


def readme_sections(path):
    sections = {}
    current = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("## "):
                current = line[3:].strip()
                sections[current] = []
            elif current:
                sections[current].append(line.rstrip("\n"))
    return sections


def readme_usage(lines):
    """command -> flags from the code block of Usage; the flags of its table."""
    usage = {}
    table = set()
    for line in lines:
        if line.startswith("tarnwick "):
            tokens = [t.strip("[]") for t in line.split() if t.strip("[]")]
            command = tokens[1] if not tokens[1].startswith("-") else "run"
            usage[command] = {m.group(1) for m in FLAG.finditer(line)}
        m = re.match(r"\| `-([a-z][a-z-]*)[ `]", line)
        if m:
            table.add(m.group(1))
    return usage, table


def table_statuses(lines):
    return {int(m.group(1)) for line in lines for m in [re.match(r"\| (\d+) \|", line)] if m}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tarnwick", required=True)
    ap.add_argument("--manual", required=True)
    ap.add_argument("--readme", required=True)
    ap.add_argument("--source", required=True)
    args = ap.parse_args()

    problems = []

    def compare(what, have, want):
        if set(have) != set(want):
            missing = sorted(set(want) - set(have), key=str)
            extra = sorted(set(have) - set(want), key=str)
            text = f"{what}:"
            if missing:
                text += f" missing {', '.join(map(str, missing))};"
            if extra:
                text += f" not in the program {', '.join(map(str, extra))};"
            problems.append(text.rstrip(";"))

    commands = program_commands(args.tarnwick)
    if not commands:
        sys.exit("the program's usage lists no commands")
    flags = {c: program_flags(args.tarnwick, c) for c in commands}
    statuses = source_statuses(args.source)

    man = roff_sections(args.manual)
    for name in ("SYNOPSIS", "COMMANDS", "OPTIONS", "EXIT STATUS"):
        if name not in man:
            problems.append(f"{args.manual}: no {name} section")
    synopsis = manual_synopsis(man.get("SYNOPSIS", []))
    compare("manual SYNOPSIS, commands", synopsis, commands)
    for c in commands:
        compare(f"manual SYNOPSIS, flags of {c}", synopsis.get(c, set()), flags[c])
    man_commands = [words(t)[0] for t in tagged_items(man.get("COMMANDS", [])) if words(t)]
    compare("manual COMMANDS", man_commands, commands)
    man_options = {m.group(1) for t in tagged_items(man.get("OPTIONS", [])) for m in FLAG.finditer(" ".join(words(t)))}
    compare("manual OPTIONS", man_options, set().union(*flags.values()) | HELP)
    man_statuses = {int(words(t)[0]) for t in tagged_items(man.get("EXIT STATUS", [])) if words(t)}
    compare("manual EXIT STATUS", man_statuses, statuses)

    readme = readme_sections(args.readme)
    usage, table = readme_usage(readme.get("Usage", []))
    compare("README Usage, commands", usage, commands)
    for c in commands:
        compare(f"README Usage, flags of {c}", usage.get(c, set()), flags[c])
    compare("README Usage, the table of run's flags", table, flags.get("run", set()))
    compare("README Exit statuses", table_statuses(readme.get("Exit statuses", [])), statuses)

    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} disagreement(s) between the program and {args.manual} or {args.readme}")
        return 1
    print(f"{args.manual} and {args.readme} name the program's {len(commands)} commands, their flags "
          f"and exit statuses {sorted(statuses)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
