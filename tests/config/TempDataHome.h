/*
 * Gives each test its own directory, made by mkdtemp under the system temp folder, and points
 * XDG_DATA_HOME at a "share" path inside it. The destructor deletes the whole tree and ignores
 * errors. readFile and writeFile read and write whole files in binary mode.
 */
#pragma once
// A fresh folder per test, with XDG_DATA_HOME pointing into it.

#include <boost/filesystem.hpp>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

class TempDataHome {
public:
    TempDataHome() {
        std::string tmpl = (boost::filesystem::temp_directory_path() / "scrivo-config-XXXXXX").string();
        // mkdtemp overwrites the six X's in place, so afterwards tmpl holds the real directory
        // name; &tmpl[0] gives it writable storage.
        if (!mkdtemp(&tmpl[0]))
            throw std::runtime_error("mkdtemp failed");
        root = tmpl;
        dataHome = root + "/share";
        // The third argument 1 overwrites any existing value; the variable is process-wide, and
        // the destructor does not restore it.
        setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    }
    ~TempDataHome() {
        boost::system::error_code ec;
        // The error_code overload reports failures through ec instead of throwing.
        boost::filesystem::remove_all(root, ec);
    }
    std::string root;
    std::string dataHome; // not created until something asks for it
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}
