// Makes the simulated host the process's host (tests, the test library).
#include "usb/SimUsbHost.h"

usb::Host& usb::defaultHost()
{
    return SimUsbHost::instance();
}
