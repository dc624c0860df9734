"""Prints what a workbook holds, as JSON, read with openpyxl.

Usage: read_xlsx.py PATH
Output: {"sheets": [names], "cells": [[row, column, data_type, value], ...],
"freeze": top-left cell of the unfrozen pane or null, "filter": the
autofilter's range or null, "widths": {column letter: width}} with every
non-empty cell of the first sheet, rows and columns from 1.
"""
import json
import sys

import openpyxl


def main():
    book = openpyxl.load_workbook(sys.argv[1])
    sheet = book.worksheets[0]
    cells = []
    for row in sheet.iter_rows():
        for cell in row:
            if cell.value is not None:
                cells.append([cell.row, cell.column, cell.data_type, cell.value])
    widths = {letter: dimension.width for letter, dimension in sheet.column_dimensions.items()
              if dimension.width}
    json.dump({"sheets": book.sheetnames, "cells": cells, "freeze": sheet.freeze_panes,
               "filter": sheet.auto_filter.ref, "widths": widths}, sys.stdout, ensure_ascii=False)


if __name__ == "__main__":
    main()
