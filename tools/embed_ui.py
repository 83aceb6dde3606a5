#!/usr/bin/env python3
"""Build-time embedder of the web interface.

Every file of the interface's build output is compressed as one Brotli stream (window 22)
into a single blob; HTML pages get their nonce placeholders and their inline-script hashes;
every .js file's SHA-256 is recorded for the policy. The blob is linked with .incbin and the
table is a static perfect-hash map (FNV-1a with a searched seed): a lookup hashes once and
compares one key.

Usage: embed_ui.py --dist DIR --placeholder DIR --brotli BROTLI --out-cpp F --out-bin F
                   [--resource NAME=FILE ...]
"""
import argparse
import base64
import hashlib
import os
import re
import subprocess
import sys

STYLE_PLACEHOLDER = "__CORVALITH_STYLE_NONCE__"
SCRIPT_PLACEHOLDER = "__CORVALITH_SCRIPT_NONCE__"
MASK = (1 << 64) - 1


def fnv1a(data: bytes, seed: int) -> int:
    h = 0xCBF29CE484222325 ^ seed
    for b in data:
        h ^= b
        h = (h * 0x100000001B3) & MASK
    return h


def perfect_slots(keys):
    size = 8
    while size < 4 * len(keys):
        size *= 2
    while True:
        for seed in range(200000):
            slots = [-1] * size
            ok = True
            for i, k in enumerate(keys):
                s = fnv1a(k, seed) & (size - 1)
                if slots[s] != -1:
                    ok = False
                    break
                slots[s] = i
            if ok:
                return seed, slots
        size *= 2


def script_hash(data: bytes) -> str:
    return "'sha256-" + base64.b64encode(hashlib.sha256(data).digest()).decode() + "'"


_attr_nonce = re.compile(r"\bnonce\s*=", re.I)
_attr_src = re.compile(r"""\bsrc\s*=\s*["']?([^"'\s>]*)""", re.I)


def rewrite_html(text: str):
    """Nonce placeholders on style elements and remote scripts; hashes of inline scripts."""
    def style(m):
        attrs = m.group(1)
        if _attr_nonce.search(attrs):
            return m.group(0)
        return f'<style{attrs} nonce="{STYLE_PLACEHOLDER}">'

    text = re.sub(r"<style\b([^>]*)>", style, text, flags=re.I)

    def script_tag(m):
        attrs = m.group(1)
        src = _attr_src.search(attrs)
        if src and src.group(1).startswith("http") and not _attr_nonce.search(attrs):
            return f'<script{attrs} nonce="{SCRIPT_PLACEHOLDER}">'
        return m.group(0)

    text = re.sub(r"<script\b([^>]*)>", script_tag, text, flags=re.I)
    inline = []
    for m in re.finditer(r"<script\b([^>]*)>(.*?)</script\s*>", text, flags=re.I | re.S):
        if _attr_src.search(m.group(1)) or not m.group(2):
            continue
        inline.append(script_hash(m.group(2).encode()))
    return text, inline


def brotli(tool: str, data: bytes) -> bytes:
    # Text shrinks well at the highest quality; large pictures hardly shrink at any.
    quality = "11" if len(data) < 4 * 1024 * 1024 else "5"
    return subprocess.run([tool, "-c", "-q", quality, "-w", "22"], input=data,
                          stdout=subprocess.PIPE, check=True).stdout


def c_string(b: bytes) -> str:
    out = []
    for ch in b:
        if ch in (0x22, 0x5C):
            out.append("\\" + chr(ch))
        elif 0x20 <= ch < 0x7F and ch != 0x3F:  # no '?': avoids trigraph-like sequences
            out.append(chr(ch))
        else:
            out.append("\\%03o" % ch)
    return '"' + "".join(out) + '"'


def collect(root: str):
    files = []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames.sort()
        for name in sorted(filenames):
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, root).replace(os.sep, "/")
            files.append(("/" + rel, full))
    return files


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dist", required=True)
    ap.add_argument("--placeholder", required=True)
    ap.add_argument("--brotli", default="brotli")
    ap.add_argument("--out-cpp", required=True)
    ap.add_argument("--out-bin", required=True)
    ap.add_argument("--resource", action="append", default=[])
    a = ap.parse_args()

    root = a.dist if os.path.isfile(os.path.join(a.dist, "index.html")) else a.placeholder
    blob = bytearray()
    entries = []  # (key bytes, offset, size)
    js = []       # (key, hash)
    pages = []    # (key, [hashes])
    for key, full in collect(root):
        with open(full, "rb") as f:
            data = f.read()
        if key.lower().endswith(".html"):
            text, inline = rewrite_html(data.decode("utf-8", errors="replace"))
            data = text.encode("utf-8")
            pages.append((key, inline))
        if key.lower().endswith(".js"):
            js.append((key, script_hash(data)))
        packed = brotli(a.brotli, data)
        while len(blob) % 16:
            blob.append(0)
        entries.append((key.encode("utf-8"), len(blob), len(packed)))
        blob += packed

    resources = []
    for spec in a.resource:
        name, path = spec.split("=", 1)
        with open(path, "rb") as f:
            data = f.read()
        while len(blob) % 16:
            blob.append(0)
        resources.append((name, len(blob), len(data)))
        blob += data

    seed, slots = perfect_slots([e[0] for e in entries])
    js.sort(key=lambda kv: kv[0].lower())

    tmp_bin = a.out_bin + ".tmp"
    with open(tmp_bin, "wb") as f:
        f.write(bytes(blob))
    os.replace(tmp_bin, a.out_bin)

    bin_path = os.path.abspath(a.out_bin).replace("\\", "/")
    L = []
    L.append("// Generated by tools/embed_ui.py from %s; do not edit." % os.path.abspath(root))
    L.append('#include "shell/asset_table.h"')
    L.append("")
    L.append('asm(".section .rodata\\n.balign 16\\n.global corvalith_ui_blob\\n"')
    L.append('    "corvalith_ui_blob:\\n.incbin \\"%s\\"\\n.byte 0\\n.previous\\n");' % bin_path)
    L.append('extern "C" const unsigned char corvalith_ui_blob[];')
    L.append("")
    L.append("namespace corvalith::shell {")
    L.append("namespace {")
    L.append("const EmbeddedAsset kEntries[] = {")
    for key, off, size in entries:
        L.append("    {{%s, %d}, %d, %d}," % (c_string(key), len(key), off, size))
    if not entries:
        L.append("    {{\"\", 0}, 0, 0},")
    L.append("};")
    L.append("const int32_t kSlots[] = {%s};" % ", ".join(str(s) for s in slots))
    L.append("const std::string_view kScriptHashes[] = {")
    for _, h in js:
        L.append("    %s," % c_string(h.encode()))
    if not js:
        L.append('    "",')
    L.append("};")
    page_rows = []
    for i, (key, hashes) in enumerate(pages):
        L.append("const std::string_view kPage%dHashes[] = {%s};" %
                 (i, ", ".join(c_string(h.encode()) for h in hashes) or '""'))
        page_rows.append("    {{%s, %d}, kPage%dHashes, %d}," %
                         (c_string(key.encode()), len(key.encode()), i, len(hashes)))
    L.append("const PageHashes kPages[] = {")
    L.extend(page_rows or ['    {{"", 0}, nullptr, 0},'])
    L.append("};")
    L.append("const EmbeddedResource kResources[] = {")
    for name, off, size in resources:
        L.append("    {%s, %d, %d}," % (c_string(name.encode()), off, size))
    if not resources:
        L.append('    {"", 0, 0},')
    L.append("};")
    L.append("}  // namespace")
    L.append("")
    L.append("const AssetTable& embedded_table() {")
    L.append("  static const AssetTable t{")
    L.append("      kEntries, %d, kSlots, %d, %dull, corvalith_ui_blob," %
             (len(entries), len(slots), seed))
    L.append("      kScriptHashes, %d, kPages, %d, kResources, %d, %s};" %
             (len(js), len(pages), len(resources), "true" if root != a.dist else "false"))
    L.append("  return t;")
    L.append("}")
    L.append("")
    L.append("}  // namespace corvalith::shell")
    text = "\n".join(L) + "\n"
    with open(a.out_cpp + ".tmp", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(a.out_cpp + ".tmp", a.out_cpp)
    return 0


if __name__ == "__main__":
    sys.exit(main())
