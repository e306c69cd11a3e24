// Which presenter class speaks to which camera model, and the one place that
// builds presenters. Tests replace the maker to plug in a presenter of their own.
//
// Threads: setMaker only while no controller opens a presenter.
#ifndef CLPRESENTERFACTORY_H
#define CLPRESENTERFACTORY_H

#include <functional>

class ClDeviceInfo;
class QObject;

using ClPresenterMaker = std::function<ClDeviceInfo*(int id, QObject* parent)>;

namespace ClPresenterFactory {

// The presenter class of a device id; null for an id without one.
const char* className(int id);
// A new presenter for id with parent as its Qt parent; null when the model
// has no presenter class (or the maker built none).
ClDeviceInfo* create(int id, QObject* parent);
// An empty maker restores the model table.
void setMaker(ClPresenterMaker maker);

}

#endif
