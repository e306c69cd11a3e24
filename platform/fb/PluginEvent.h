#pragma once
// Events the kit delivers to plug-in objects and window observers. Receivers
// tell the kind apart with dynamic_cast (see FB::ptr_cast below).

#include <cstdint>

namespace imageio {
class BitmapContext;
}

namespace FB {

class PluginEvent {
public:
    virtual ~PluginEvent() = default;
};

// Window rectangle in the host's coordinates.
struct Rect {
    int32_t top = 0;
    int32_t left = 0;
    int32_t bottom = 0;
    int32_t right = 0;
};

class AttachedEvent : public PluginEvent {};
class DetachedEvent : public PluginEvent {};

class MouseEvent : public PluginEvent {
public:
    MouseEvent(int x = 0, int y = 0, int button = 0) : m_x(x), m_y(y), m_btn(button) {}
    int m_x;
    int m_y;
    int m_btn;
};
class MouseDownEvent : public MouseEvent {
    using MouseEvent::MouseEvent;
};
class MouseUpEvent : public MouseEvent {
    using MouseEvent::MouseEvent;
};
class MouseMoveEvent : public MouseEvent {
    using MouseEvent::MouseEvent;
};

// The window asks for its content to be drawn.
class RefreshEvent : public PluginEvent {};

// A refresh that carries the window bounds and the raster canvas to draw
// into. The canvas belongs to the host and is valid only during delivery;
// it is null when the host gives none.
class CoreGraphicsDraw : public RefreshEvent {
public:
    CoreGraphicsDraw(imageio::BitmapContext* context, const Rect& bounds)
        : context(context), bounds(bounds) {}
    imageio::BitmapContext* context;
    Rect bounds;
};

// Null when p is null or not a T.
template <class T, class U>
T* ptr_cast(U* p) {
    return dynamic_cast<T*>(p);
}

}  // namespace FB
