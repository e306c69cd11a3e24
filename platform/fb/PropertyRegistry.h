#pragma once
// Read-only page properties for a scripting object: a name and a getter,
// registered by the constructor. Writing a registered property has no effect.
// A scripting object takes this on beside JSAPIAuto:
//
//   class MyAPI : public FB::JSAPIAuto, public FB::PropertyRegistry { ... };
//   registerProperty("featureMap", [this] { return FB::variant(getMap()); });
//
// Plug-in thread only; the registry is filled during construction.

#include <fb/variant.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace FB {

class PropertyRegistry {
public:
    typedef std::function<variant()> Getter;
    virtual ~PropertyRegistry() = default;

    void registerProperty(const std::string& name, Getter getter);
    bool HasProperty(const std::string& name) const { return properties.count(name) != 0; }
    // Raises script_error "No such property: " + name for an unknown name.
    variant GetProperty(const std::string& name) const;
    // Read-only: nothing happens, also for unknown names.
    void SetProperty(const std::string& name, const variant& value) {
        (void)name;
        (void)value;
    }
    std::vector<std::string> getPropertyNames() const { return order; }

private:
    std::map<std::string, Getter> properties;
    std::vector<std::string> order;
};

} // namespace FB
