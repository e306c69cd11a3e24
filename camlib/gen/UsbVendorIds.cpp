// Writes the library's USB vendor table from the usb.ids data: every vendor
// id from 0x03E8 to 0x8086 in ascending order, then the end row {0, "End"}.
//
//   UsbVendorIds usb.ids OUT.cpp
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

namespace {

constexpr unsigned long FirstVendor = 0x03E8;
constexpr unsigned long LastVendor = 0x8086;

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A C string literal of text; '?' is escaped so no trigraph can form.
std::string literal(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\' || c == '?') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char octal[8];
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            out += octal;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: UsbVendorIds usb.ids OUT.cpp\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 1;
    }
    // Vendor lines: four hex digits at the start of the line, two blanks, the name.
    std::map<unsigned long, std::string> vendors;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() < 7 || !isHex(line[0]) || !isHex(line[1]) || !isHex(line[2]) || !isHex(line[3]) ||
            line[4] != ' ' || line[5] != ' ')
            continue;
        const unsigned long id = std::stoul(line.substr(0, 4), nullptr, 16);
        if (id >= FirstVendor && id <= LastVendor)
            vendors.emplace(id, line.substr(6));
    }
    if (vendors.empty()) {
        std::cerr << "no vendors in " << argv[1] << "\n";
        return 1;
    }
    std::ofstream out(argv[2]);
    out << "// Generated from usb.ids at build time; do not edit.\n"
           "#include \"KiroUsbCtrlDll.h\"\n\n"
           "extern \"C\" const stUSBVendorID USBVendorIDs[] = {\n";
    char id[16];
    for (const auto& vendor : vendors) {
        std::snprintf(id, sizeof id, "0x%04lX", vendor.first);
        out << "    {" << id << ", " << literal(vendor.second) << "},\n";
    }
    out << "    {0, \"End\"},\n};\n";
    out.close();
    return out ? 0 : 1;
}
