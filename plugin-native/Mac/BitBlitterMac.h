#pragma once

#include "BitBlitter.h"

// Draws the preview into the canvas of the window's draw event, stretched
// to the whole window, nearest neighbour, top row at the top.
class BitBlitterMac : public BitBlitter {
public:
    void drawImage(FB::PluginWindow* window, FB::PluginEvent* event, uint8_t* pixels, int width,
                   int height, bool grey) override;
};
