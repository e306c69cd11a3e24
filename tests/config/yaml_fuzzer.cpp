// Any text as a settings file: the conversions to script values, the
// number conversions of their scalars and writing them back must not crash.
#include "VariantYaml.h"

#include <cstddef>
#include <cstdint>

namespace {

void touch(const FB::variant& v) {
    if (v.is_of_type<std::string>()) {
        try {
            (void)v.convert_cast<long>();
        } catch (const FB::bad_variant_cast&) {
        }
        try {
            (void)v.convert_cast<double>();
        } catch (const FB::bad_variant_cast&) {
        }
    } else if (v.is_of_type<FB::VariantList>()) {
        for (const auto& e : v.cast<FB::VariantList>())
            touch(e);
    } else if (v.is_of_type<FB::VariantMap>()) {
        for (const auto& e : v.cast<FB::VariantMap>())
            touch(e.second);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FB::variant v;
    try {
        v = FB::yamlNodeToVariant(YAML::Load(std::string(reinterpret_cast<const char*>(data), size)));
    } catch (const YAML::Exception&) {
        return 0;
    }
    touch(v);
    YAML::Emitter out;
    FB::emitVariantAsYaml(out, v);
    return 0;
}
