// The scan result's member writers. Integers stay JSON integers; every other
// number is a float widened to double.
#include "BarCode.h"
#include "Block.h"
#include "Clip.h"
#include "SVIPGeometry.h"
#include "ScanBuilder.h"

namespace SVIPTypes {

// Global coordinates are always written; each local one is added on its own test, so a reader must
// treat local_x and local_y as optional and independent of each other.
Json::Value Point::toJSON() const {
    Json::Value out(Json::objectValue);
    out["global_x"] = x;
    out["global_y"] = y;
    // Negative locals mean "not mapped".
    if (localX >= 0) out["local_x"] = static_cast<double>(localX);
    if (localY >= 0) out["local_y"] = static_cast<double>(localY);
    return out;
}

Json::Value Rect::toJSON() const {
    Json::Value out(Json::objectValue);
    out["tl"] = tl.toJSON();
    out["tr"] = tr.toJSON();
    out["bl"] = bl.toJSON();
    out["br"] = br.toJSON();
    return out;
}

// Only three corners are written, with no tr key, beside the blur value.
Json::Value Clip::toJSON() const {
    Json::Value out(Json::objectValue);
    out["tl"] = tl.toJSON();
    out["bl"] = bl.toJSON();
    out["br"] = br.toJSON();
    out["blur"] = blur;
    return out;
}

Json::Value BarCode::toJSON() const {
    Json::Value out(Json::objectValue);
    out["l"] = l.toJSON();
    out["r"] = r.toJSON();
    std::string text;
    // Each digit becomes its character by adding it to '0', so digits 4, 0, 1 give the string
    // "401"; the code relies on every digit being in 0..9.
    for (int d : digits) text += static_cast<char>('0' + d);
    out["barcode"] = text;
    return out;
}

Json::Value Block::toJSON() const {
    Json::Value out(Json::objectValue);
    out["rows"] = rows;
    out["cols"] = cols;
    out["left"] = static_cast<double>(left);
    out["right"] = static_cast<double>(right);
    out["top"] = static_cast<double>(top);
    out["bottom"] = static_cast<double>(bottom);
    Json::Value intensities(Json::arrayValue), alt(Json::arrayValue);
    // Without a grid both arrays stay empty but are still written, so the two keys are present on
    // every block.
    if (grid) {
        // The grid is stored column by column; the page reads it row by row.
        for (int r = 0; r < grid->rows; ++r)
            for (int k = 0; k < grid->cols; ++k) {
                // Entry r * cols + k of each array is cell (r, k), and both arrays share that
                // order; with 3 columns, cell (1, 2) lands at index 5.
                intensities.append(static_cast<double>(grid->at(r, k).intensity));
                alt.append(static_cast<double>(grid->at(r, k).intensity_alt1));
            }
    }
    out["intensities"] = intensities;
    out["intensities_alt1"] = alt;
    return out;
}

Json::Value Scan::toJSON() const {
    Json::Value out(Json::arrayValue);
    for (const Block* block : blocks)
        if (block) out.append(block->toJSON());
    return out;
}

}  // namespace SVIPTypes
