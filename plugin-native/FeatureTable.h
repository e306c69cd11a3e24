#pragma once
// The feature table behind both plug-ins' supports(name): the features a
// plug-in has, as true, and the unknown names pages asked about, kept as
// false so the table shows them afterwards. A page may ask about any number
// of names of any length, so only a few short ones are kept.

#include <algorithm>
#include <cstddef>
#include <map>
#include <string>

typedef std::map<std::string, bool> FeatureTable;

constexpr std::size_t kMaxUnknownFeatures = 64;
constexpr std::size_t kMaxFeatureNameLength = 256;

// Whether table has name as a feature. An unknown name is added as false
// while fewer than kMaxUnknownFeatures unknown names are in the table and it
// is at most kMaxFeatureNameLength bytes long; otherwise it is just false.
inline bool supportsFeature(FeatureTable& table, const std::string& name) {
    const auto found = table.find(name);
    if (found != table.end())
        return found->second;
    const auto unknown = std::count_if(table.begin(), table.end(), [](const auto& e) { return !e.second; });
    if (name.size() <= kMaxFeatureNameLength && static_cast<std::size_t>(unknown) < kMaxUnknownFeatures)
        table.emplace(name, false);
    return false;
}
