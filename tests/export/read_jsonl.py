"""Prints the objects of a JSON Lines file, as JSON, read with Python's json module.

Usage: read_jsonl.py PATH
Output: [[[key, value], ...], ...], one list of pairs per line, keys in the
order the line holds them. Every line must be one JSON object ending in a
line feed; anything else fails.
"""
import json
import sys


def main():
    with open(sys.argv[1], encoding="utf-8", newline="") as source:
        text = source.read()
    if text and not text.endswith("\n"):
        raise SystemExit("the last line has no line feed")
    objects = []
    for line in text.split("\n")[:-1] if text else []:
        pairs = json.loads(line, object_pairs_hook=list)
        if not isinstance(pairs, list):
            raise SystemExit("a line is not an object: " + line)
        objects.append(pairs)
    json.dump(objects, sys.stdout, ensure_ascii=True)


if __name__ == "__main__":
    main()
