// A string grid laid out as the main window lays it out, beside a line edit that can take the
// focus from it, in a host window for grid tests.
#pragma once

#include "Grids.h"

#include <QLineEdit>
#include <QWidget>

struct GridHost {
    GridHost()
    {
        cells.setListener([this](int32_t col, int32_t row) { grid->cellChanged(col, row); });
        host.resize(500, 400);
        grid->setGeometry(0, 0, 338, 385);
        grid->setColWidth(0, 80);
        grid->setColWidth(1, 200);
        grid->setColWidth(2, 50);
        other->setGeometry(350, 10, 100, 21);
    }

    ItemTable cells; // before host: the grid goes first
    QWidget host;
    TStringGrid *grid = new TStringGrid(&host, cells, 3, 20, 110, 18);
    QLineEdit *other = new QLineEdit(&host);
};
