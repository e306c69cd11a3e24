#include "VariantYaml.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>

namespace FB {
namespace {

// Writes v through Wide when it holds one of the Kinds.
template <class Wide, class... Kinds>
bool emitAs(YAML::Emitter& out, const variant& v) {
    return ((v.is_of_type<Kinds>() && (out << static_cast<Wide>(v.cast<Kinds>()), true)) || ...);
}

bool writeAll(int fd, const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// A fresh file beside path; created with 0666 so the umask decides, as for
// any new file of the user. -1 when the folder does not take it.
int createTemporary(const std::string& path, std::string& tmpPath) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        tmpPath = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
        int fd = ::open(tmpPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

} // namespace

void emitVariantAsYamlFile(const variant& value, const std::string& path) {
    YAML::Emitter out;
    emitVariantAsYaml(out, value);
    std::string text = std::string(out.c_str(), out.size()) + "\n";

    std::string tmpPath;
    int fd = createTemporary(path, tmpPath);
    if (fd < 0)
        throw std::runtime_error("Could not open config file");

    // A replaced file keeps the permissions its user gave it.
    struct stat old {};
    if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        (void)::fchmod(fd, old.st_mode & 07777);

    bool ok = out.good() && writeAll(fd, text) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(tmpPath.c_str(), path.c_str()) != 0) {
        ::unlink(tmpPath.c_str());
        throw std::runtime_error("Could not write config file");
    }
}

void emitVariantAsYaml(YAML::Emitter& out, const variant& value) {
    if (value.is_of_type<std::string>()) {
        out << value.cast<std::string>();
    } else if (value.is_of_type<VariantMap>()) {
        out << YAML::BeginMap;
        for (const auto& entry : value.cast<VariantMap>()) {
            out << YAML::Key << entry.first << YAML::Value;
            emitVariantAsYaml(out, entry.second);
        }
        out << YAML::EndMap;
    } else if (value.is_of_type<VariantList>()) {
        out << YAML::BeginSeq;
        for (const variant& e : value.cast<VariantList>())
            emitVariantAsYaml(out, e);
        out << YAML::EndSeq;
    } else if (emitAs<long, int, char, signed char, short, long, long long>(out, value) ||
               emitAs<unsigned long, unsigned int, unsigned short, unsigned char, unsigned long,
                      unsigned long long>(out, value) ||
               emitAs<double, double, float>(out, value)) {
    } else if (value.is_of_type<bool>()) {
        out << value.cast<bool>();
    } else {
        out << YAML::Null;
    }
}

variant loadYamlFileToVariant(const std::string& path) {
    return yamlNodeToVariant(YAML::LoadFile(path));
}

namespace {

// An alias names its anchored node again, even from inside that node, and
// the conversion copies every use: a few lines can ask for a cycle or for
// billions of nodes. Real settings are far below both bounds.
constexpr int kMaxDepth = 1000;
constexpr std::size_t kMaxNodes = 1000000;

variant convertNode(const YAML::Node& node, int depth, std::size_t& nodes) {
    if (depth > kMaxDepth)
        throw YAML::Exception(YAML::Mark::null_mark(), "settings nested too deeply (a self-referring alias?)");
    if (++nodes > kMaxNodes)
        throw YAML::Exception(YAML::Mark::null_mark(), "settings too large once aliases are expanded");
    switch (node.Type()) {
    case YAML::NodeType::Scalar: return node.Scalar();
    case YAML::NodeType::Sequence: {
        VariantList list;
        list.reserve(node.size());
        for (const YAML::Node& e : node)
            list.push_back(convertNode(e, depth + 1, nodes));
        return list;
    }
    case YAML::NodeType::Map: {
        VariantMap map;
        for (const auto& entry : node)
            map[entry.first.Scalar()] = convertNode(entry.second, depth + 1, nodes);
        return map;
    }
    case YAML::NodeType::Null: return FBNull();
    default: return variant();
    }
}

} // namespace

variant yamlNodeToVariant(const YAML::Node& node) {
    std::size_t nodes = 0;
    return convertNode(node, 0, nodes);
}

} // namespace FB
