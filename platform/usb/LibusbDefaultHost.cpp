// Makes the libusb backend the process's host (the shipped library).
#include "usb/LibusbHost.h"

usb::Host& usb::defaultHost()
{
    return libusbHost();
}
