/*
 * Maps a device id to its presenter class through a fixed table and builds presenters through a
 * replaceable maker. create checks the table first, so any maker, a test's included, is only asked
 * for ids with a class name; the default maker looks the id up again and calls that class's
 * constructor.
 */
#include "ClPresenterFactory.h"

#include "ClDeviceInfo.h"
#include "ClPresenterW5j.h"
#include "ClPresenterW5qx.h"
#include "ClPresenterW83.h"

namespace {

struct Model {
    int id;
    const char* className;
    ClDeviceInfo* (*make)(int id, QObject* parent);
};

template <class Presenter>
ClDeviceInfo* make(int id, QObject* parent)
{
    return new Presenter(id, parent);
}

// 0x09A1001B and 0x09A1001F are known cameras without a presenter class.
const Model models[] = {
    {0x09A10008, "ClPresenterD22t", &make<ClPresenterD22t>},
    {0x09A1000E, "ClPresenterW5j", &make<ClPresenterW5j>},
    {0x09A1000F, "ClPresenterD480", &make<ClPresenterD480>},
    {0x09A10012, "ClPresenterHH7", &make<ClPresenterHH7>},
    {0x09A10013, "ClPresenterD64t", &make<ClPresenterD64t>},
    {0x09A10015, "ClPresenterW5qx", &make<ClPresenterW5qx>},
    {0x09A10019, "ClPresenterW5qx", &make<ClPresenterW5qx>},
    {0x09A1001D, "ClPresenterW83", &make<ClPresenterW83>},
};

const Model* modelOf(int id)
{
    for (const Model& model : models) {
        if (model.id == id)
            return &model;
    }
    return nullptr;
}

ClDeviceInfo* fromTable(int id, QObject* parent)
{
    const Model* model = modelOf(id);
    return model ? model->make(id, parent) : nullptr;
}

ClPresenterMaker& maker()
{
    // Created on first use; setMaker assigns into this same object.
    static ClPresenterMaker current = fromTable;
    return current;
}

}

namespace ClPresenterFactory {

const char* className(int id)
{
    const Model* model = modelOf(id);
    return model ? model->className : nullptr;
}

ClDeviceInfo* create(int id, QObject* parent)
{
    // create(0x09A1001B) returns null here without calling the maker, since that id has no table
    // row.
    if (!className(id))
        return nullptr;
    return maker()(id, parent);
}

void setMaker(ClPresenterMaker newMaker)
{
    // An empty function would throw when called, so it is replaced by the table maker.
    maker() = newMaker ? std::move(newMaker) : ClPresenterMaker(fromTable);
}

}
