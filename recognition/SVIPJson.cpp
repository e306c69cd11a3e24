// The scan result's member writers. Integers stay JSON integers; every other
// number is a float widened to double.
#include "BarCode.h"
#include "Clip.h"
#include "SVIPGeometry.h"

namespace SVIPTypes {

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
    for (int d : digits) text += static_cast<char>('0' + d);
    out["barcode"] = text;
    return out;
}

}  // namespace SVIPTypes
