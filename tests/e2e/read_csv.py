"""Prints the records of a CSV file, as JSON, read with Python's csv module.

Usage: read_csv.py PATH
Output: [[field, ...], ...] with every record, the header included. The file
must be UTF-8 without a byte order mark; quoting errors fail (strict mode).
"""
import csv
import json
import sys


def main():
    with open(sys.argv[1], newline="", encoding="utf-8") as source:
        records = list(csv.reader(source, strict=True))
    json.dump(records, sys.stdout, ensure_ascii=True)


if __name__ == "__main__":
    main()
