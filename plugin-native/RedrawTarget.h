#pragma once
// What the frame processor asks of the plug-in that shows its preview: a
// redraw of the plug-in window. The plug-in object implements it.
//
// Non-owning on purpose: the frame processor holds a plain pointer, never a
// reference count, so a frame worker can never end up holding the last
// reference to the plug-in and destroy it on the worker's thread.
// forceRedraw runs on a frame worker or scanner thread and must never wait on
// the plug-in thread (invalidate the window and return).

class RedrawTarget {
public:
    virtual void forceRedraw() = 0;

protected:
    ~RedrawTarget() = default;
};
