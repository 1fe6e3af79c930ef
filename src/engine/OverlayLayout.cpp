/*
 * Splits the capture area into a 3 x 3 grid of equal cells and places text and watermark
 * rectangles in them.
 */
#include "OverlayLayout.h"

#include "common/SettingRecord.h"

OverlayCell CellForPosition(int positionId, int areaWidth, int areaHeight)
{
    // Integer division: a width of 1000 gives cells 333 wide, and the last pixel column belongs to
    // no cell.
    const int cellWidth = areaWidth / 3;
    const int cellHeight = areaHeight / 3;
    int column = 0;
    int row = 0;
    if (positionId >= POSITION_TOP_LEFT && positionId <= POSITION_BOTTOM_RIGHT) {
        // Ids run row by row: POSITION_TOP_LEFT + 4 gives column 1, row 1, the centre cell.
        column = (positionId - POSITION_TOP_LEFT) % 3;
        row = (positionId - POSITION_TOP_LEFT) / 3;
    }
    return {column * cellWidth, row * cellHeight, cellWidth, cellHeight};
}

QRect TextRectangle(const OverlayCell& cell, int textWidth)
{
    // A wider text keeps the cell's x, so it runs to the right.
    const int width = cell.width > textWidth ? cell.width : textWidth;
    return {cell.x, cell.y, width, cell.height};
}

QRect WaterMarkRectangle(const OverlayCell& cell, int imageWidth, int imageHeight)
{
    if (imageWidth < cell.width)
        return {cell.x + (cell.width - imageWidth) / 2, cell.y + (cell.height - imageHeight) / 2, imageWidth,
                imageHeight};
    return {cell.x, cell.y, cell.width, cell.height};
}
