#!/usr/bin/env python3
"""Builds the files of a benchmark mirror shaped like a real version.

The library list is the real one of the given version document; the asset index has the real
names, count and sizes of the given index (objects that share a hash in it share one here).
File contents are random bytes of the real sizes, so every digest is real for what is served.

Writes under OUT: meta/ (manifest and version document), client/, libraries/, indexes/, res/,
plus curl.cfg (every file the download fetches, for curl --parallel) and hashed.txt (the files
that verification hashes, for sha1sum).
"""
import hashlib
import json
import os
import sys


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def random_file(path, size):
    data = os.urandom(size)
    write(path, data)
    return hashlib.sha1(data).hexdigest()


def applies_on_linux(lib):
    rules = lib.get("rules")
    if rules is None:
        return True
    allowed = False
    for r in rules:
        os_rule = r.get("os")
        if os_rule is None or os_rule.get("name") is None or os_rule.get("name") == "linux":
            allowed = r.get("action") == "allow"
    return allowed


def main():
    version_doc, index_doc, out, base = sys.argv[1:5]
    version = json.load(open(version_doc))
    index = json.load(open(index_doc))
    vid = version["id"]
    fetched = []  # (url, path relative to OUT)
    hashed = []   # paths relative to OUT

    for lib in version["libraries"]:
        downloads = lib.get("downloads", {})
        artifacts = []
        if "artifact" in downloads:
            artifacts.append(downloads["artifact"])
        artifacts.extend(downloads.get("classifiers", {}).values())
        for a in artifacts:
            rel = "libraries/" + a["path"]
            a["sha1"] = random_file(os.path.join(out, rel), a["size"])
            a["url"] = base + "/" + rel
            if applies_on_linux(lib):
                fetched.append((a["url"], rel))
                hashed.append(rel)

    client = version["downloads"]["client"]
    rel = "client/%s.jar" % vid
    client["sha1"] = random_file(os.path.join(out, rel), client["size"])
    client["url"] = base + "/" + rel
    fetched.append((client["url"], rel))
    hashed.append(rel)

    new_hash = {}
    objects = {}
    for name, obj in index["objects"].items():
        old = obj["hash"]
        if old not in new_hash:
            data = os.urandom(obj["size"])
            h = hashlib.sha1(data).hexdigest()
            write(os.path.join(out, "res", h[:2], h), data)
            new_hash[old] = h
            fetched.append((base + "/res/%s/%s" % (h[:2], h), "res/%s/%s" % (h[:2], h)))
        objects[name] = {"hash": new_hash[old], "size": obj["size"]}
    index_text = json.dumps({"objects": objects}, separators=(",", ":")).encode()
    ai = version["assetIndex"]
    rel = "indexes/%s.json" % ai["id"]
    write(os.path.join(out, rel), index_text)
    ai["sha1"] = hashlib.sha1(index_text).hexdigest()
    ai["size"] = len(index_text)
    ai["totalSize"] = sum(o["size"] for o in objects.values())
    ai["url"] = base + "/" + rel
    fetched.append((ai["url"], rel))
    hashed.append(rel)

    # Verification hashes at most 50 objects, spread over the index in name order.
    names = sorted(objects)
    sample = min(len(names), 50)
    stride = len(names) // sample if sample else 1
    sampled = 0
    for i, name in enumerate(names):
        if i % stride == 0 and sampled < sample:
            sampled += 1
            h = objects[name]["hash"]
            hashed.append("res/%s/%s" % (h[:2], h))

    version_text = json.dumps(version, indent=2).encode()
    rel = "meta/v1/packages/%s.json" % vid
    write(os.path.join(out, rel), version_text)
    manifest = {
        "latest": {"release": vid, "snapshot": vid},
        "versions": [{
            "id": vid, "type": "release", "url": base + "/" + rel,
            "time": version.get("time", ""), "releaseTime": version.get("releaseTime", ""),
            "sha1": hashlib.sha1(version_text).hexdigest(),
        }],
    }
    write(os.path.join(out, "meta/mc/game/version_manifest_v2.json"), json.dumps(manifest).encode())

    with open(os.path.join(out, "curl.cfg"), "w") as f:
        for url, rel in fetched:
            f.write('url = "%s"\noutput = "%s"\n' % (url, rel))
    with open(os.path.join(out, "hashed.txt"), "w") as f:
        f.write("\n".join(hashed) + "\n")
    print("mirror: %d files fetched, %d hashed, %.0f MB of objects"
          % (len(fetched), len(hashed), ai["totalSize"] / 1e6))


if __name__ == "__main__":
    main()
