#pragma once

#include <QString>

// How an export went. A cell (or, in the text export, a word) counts in
// cellsCut when it was written with less than it held: cut at a size limit
// or stripped of characters the file format cannot carry. Those are written
// all the same; ok stays true. cellsGuarded counts CSV cells written with a
// leading "'" so that a spreadsheet does not run them as formulas.
// rowsLeftOut counts rows a sheet could not hold.
struct ExportResult
{
    bool ok = false;
    QString error; // a short reason for the user when !ok
    int cellsCut = 0;
    int cellsGuarded = 0;
    int rowsLeftOut = 0; // rows past a sheet's limit
};
