// Any bytes as a TIFF file: every page walked and read.
#include "TiffImageSource.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The source opens a path; an in-memory file gives it one.
    const int fd = memfd_create("tiff-fuzz", MFD_CLOEXEC);
    if (fd < 0) return 0;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    {
        TiffImageSource source("/proc/self/fd/" + std::to_string(fd));
        for (int page = 0; page < 8 && source.next(); ++page) {
            source.getData();
            source.getReportFilename();
        }
    }
    close(fd);
    return 0;
}
