#!/usr/bin/env python3
"""Writes the service worker from its template: the site's files, each with
its SHA-256, and the site's version, a hash of them all, so any change of a
file makes a new worker and a cache of its own.
   site_files.py TEMPLATE SITE_DIR OUT FILE..."""
import hashlib
import json
import sys


def main():
    template, site, out, names = sys.argv[1], sys.argv[2], sys.argv[3], sorted(set(sys.argv[4:]))
    files = {}
    for name in names:
        with open(f"{site}/{name}", "rb") as file:
            files[name] = hashlib.sha256(file.read()).hexdigest()
    listing = "".join(f"{digest}  {name}\n" for name, digest in files.items())
    version = hashlib.sha256(listing.encode()).hexdigest()[:16]
    with open(template, encoding="utf-8") as file:
        text = file.read()
    text = text.replace("@VERSION@", version).replace("@SITE_FILES@", json.dumps(files, indent=2))
    with open(out, "w", encoding="utf-8") as file:
        file.write(text)


if __name__ == "__main__":
    main()
