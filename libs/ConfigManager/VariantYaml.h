#pragma once
// Conversion between FB::variant trees and YAML documents, for the
// configuration file.

#include <fb/variant.h>

#include <string>
#include <yaml-cpp/yaml.h>

namespace FB {

// Writes value as one YAML document to path. The text goes to a new file in
// the same folder, which then replaces path, so a reader sees the old file
// or the new one and never a half-written one. Throws std::runtime_error
// "Could not open config file" when the new file cannot be made, and "Could
// not write config file" when writing or replacing fails; path is unchanged
// then.
void emitVariantAsYamlFile(const FB::variant& value, const std::string& path);

// Strings as scalars, maps as block mappings in key order, arrays as block
// sequences, integer kinds as integers, floating kinds as numbers, bool as
// true/false, anything else as null.
void emitVariantAsYaml(YAML::Emitter& out, const FB::variant& value);

// Loads the file as one YAML document; the YAML library's exceptions for a
// missing file or bad syntax pass through.
FB::variant loadYamlFileToVariant(const std::string& path);

// Scalars become strings (no interpretation: false stays the text
// "false"), sequences arrays, mappings maps (a repeated key keeps its last
// value), null FBNull, an undefined node the empty variant. Throws
// YAML::Exception when aliases make the tree deeper than 1000 levels (an
// alias inside its own anchor does) or larger than a million nodes.
FB::variant yamlNodeToVariant(const YAML::Node& node);

} // namespace FB
