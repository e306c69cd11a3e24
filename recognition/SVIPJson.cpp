// Every toJSON writer of the scan result lives here.
#include "SVIPGeometry.h"

namespace SVIPTypes {

Json::Value Point::toJSON() const { return Json::Value(Json::objectValue); }
Json::Value Rect::toJSON() const { return Json::Value(Json::objectValue); }

}  // namespace SVIPTypes
