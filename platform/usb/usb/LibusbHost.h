// The libusb-1.0 backend of the USB layer, and the mappings from libusb's
// values to the layer's, kept apart so they can be checked without a bus.
#ifndef USB_LIBUSBHOST_H
#define USB_LIBUSBHOST_H

#include "usb/UsbHost.h"

struct libusb_endpoint_descriptor;

namespace usb {

// A libusb result code as a status: no device stays no device; time-outs,
// stalls, I/O errors and the rest are failures.
Status statusFromLibusb(int result);

// An endpoint descriptor as pipe properties (direction from the address's
// top bit, transfer type from the low bits of the attributes).
PipeProperties pipePropertiesFromEndpoint(const libusb_endpoint_descriptor& endpoint);

// The process's libusb host. When libusb cannot start (no USB in a
// container) it finds no devices.
Host& libusbHost();

}  // namespace usb

#endif
