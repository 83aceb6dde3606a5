#!/usr/bin/env python3
"""Writes the man page from its template and the program's own --help: the options and the
environment are the help's lines, so the two cannot drift apart."""
import re
import subprocess
import sys


def sections(help_text):
    """{"Options": [(name, text)], "Environment": [...]} from the help's indented lines."""
    out, current = {}, None
    for line in help_text.splitlines():
        if m := re.fullmatch(r"(\w+):", line):
            current = out.setdefault(m.group(1), [])
        elif current is not None and line.startswith("  "):
            name, text = re.split(r"\s{2,}", line.strip(), maxsplit=1)
            current.append((name, text))
    return out


def roff(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text[:1] in (".", "'") else text


def entries(lines):
    return "\n".join(f".TP\n.B {roff(name)}\n{roff(text)}" for name, text in lines)


def main():
    program, template, version, output = sys.argv[1:5]
    help_text = subprocess.run([program, "--help"], check=True, capture_output=True, text=True).stdout
    found = sections(help_text)
    page = open(template, encoding="utf-8").read()
    page = page.replace("@VERSION@", version)
    page = page.replace("@OPTIONS@", entries(found["Options"]))
    page = page.replace("@ENVIRONMENT@", entries(found["Environment"]))
    with open(output, "w", encoding="utf-8") as f:
        f.write(page)


if __name__ == "__main__":
    main()
