// The libusb backend's mappings, and a host with no camera attached.
#include "usb/LibusbHost.h"

#include <gtest/gtest.h>
#include <libusb.h>

namespace {

TEST(LibusbHost, resultsMapToStatuses)
{
    const struct {
        int result;
        usb::Status status;
    } cases[] = {
        {LIBUSB_SUCCESS, usb::kSuccess},
        {5, usb::kSuccess},  // a positive count is no error
        {LIBUSB_ERROR_NO_DEVICE, usb::kNoDevice},
        {LIBUSB_ERROR_TIMEOUT, usb::kTimeout},
        {LIBUSB_ERROR_PIPE, usb::kPipeStalled},
        {LIBUSB_ERROR_IO, usb::kError},
        {LIBUSB_ERROR_OVERFLOW, usb::kError},
        {LIBUSB_ERROR_BUSY, usb::kError},
        {LIBUSB_ERROR_ACCESS, usb::kError},
        {LIBUSB_ERROR_NO_MEM, usb::kNoMemory},
        {LIBUSB_ERROR_INVALID_PARAM, usb::kBadArgument},
        {LIBUSB_ERROR_OTHER, usb::kError},
    };
    for (const auto& c : cases)
        EXPECT_EQ(usb::statusFromLibusb(c.result), c.status) << c.result;
}

TEST(LibusbHost, endpointDescriptorsBecomePipeProperties)
{
    const struct {
        uint8_t address, attributes;
        uint8_t direction, number, type;
    } cases[] = {
        {0x81, LIBUSB_TRANSFER_TYPE_BULK, usb::kIn, 1, usb::kBulk},
        {0x02, LIBUSB_TRANSFER_TYPE_BULK, usb::kOut, 2, usb::kBulk},
        {0x83, LIBUSB_TRANSFER_TYPE_INTERRUPT, usb::kIn, 3, usb::kInterrupt},
        // Synchronisation bits above the type do not change it.
        {0x04, LIBUSB_TRANSFER_TYPE_ISOCHRONOUS | 0x0C, usb::kOut, 4, usb::kIsochronous},
    };
    for (const auto& c : cases) {
        libusb_endpoint_descriptor d{};
        d.bEndpointAddress = c.address;
        d.bmAttributes = c.attributes;
        d.wMaxPacketSize = 512;
        d.bInterval = 7;
        const usb::PipeProperties p = usb::pipePropertiesFromEndpoint(d);
        EXPECT_EQ(p.direction, c.direction);
        EXPECT_EQ(p.number, c.number);
        EXPECT_EQ(p.transferType, c.type);
        EXPECT_EQ(p.maxPacketSize, 512);
        EXPECT_EQ(p.interval, 7);
    }
}

// No camera of ours is on a build machine's bus (or there is no bus at all):
// the host answers with nothing rather than failing.
TEST(LibusbHost, noCameraMeansNoDevices)
{
    EXPECT_TRUE(usb::defaultHost().findDevices(usb::kCameraVendorId, 0xFFF0).empty());
    EXPECT_EQ(&usb::defaultHost(), &usb::libusbHost());
}

}  // namespace
