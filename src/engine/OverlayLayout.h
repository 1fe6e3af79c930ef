#pragma once
// Where the overlays go on the 3 x 3 grid over the capture area. Coordinates are relative
// to the captured picture.

#include <QRect>

struct OverlayCell {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The cell of a position id 1030 .. 1038; any other id is the top-left cell.
OverlayCell CellForPosition(int positionId, int areaWidth, int areaHeight);

// A text as wide as textWidth: centred in the cell when the cell is wider, else starting at
// the cell's left edge and running to the right. The text is centred in the result.
QRect TextRectangle(const OverlayCell& cell, int textWidth);

// An image narrower than the cell keeps its size, centred in the cell (it may reach beyond the
// cell at top and bottom); otherwise it is stretched over the whole cell.
QRect WaterMarkRectangle(const OverlayCell& cell, int imageWidth, int imageHeight);
