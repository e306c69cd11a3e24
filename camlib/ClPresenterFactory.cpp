#include "ClPresenterFactory.h"

#include "ClDeviceInfo.h"

#if __has_include("ClPresenterW5j.h")
#include "ClPresenterW5j.h"
#define KIRO_HAVE_W5J 1
#endif
#if __has_include("ClPresenterW5qx.h")
#include "ClPresenterW5qx.h"
#define KIRO_HAVE_W5QX 1
#endif
#if __has_include("ClPresenterW83.h")
#include "ClPresenterW83.h"
#define KIRO_HAVE_W83 1
#endif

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

#ifdef KIRO_HAVE_W5J
#define KIRO_W5J(Class) &make<Class>
#else
#define KIRO_W5J(Class) nullptr
#endif
#ifdef KIRO_HAVE_W5QX
#define KIRO_W5QX(Class) &make<Class>
#else
#define KIRO_W5QX(Class) nullptr
#endif
#ifdef KIRO_HAVE_W83
#define KIRO_W83(Class) &make<Class>
#else
#define KIRO_W83(Class) nullptr
#endif

// 0x09A1001B and 0x09A1001F are known cameras without a presenter class.
const Model models[] = {
    {0x09A10008, "ClPresenterD22t", KIRO_W5J(ClPresenterD22t)},
    {0x09A1000E, "ClPresenterW5j", KIRO_W5J(ClPresenterW5j)},
    {0x09A1000F, "ClPresenterD480", KIRO_W5J(ClPresenterD480)},
    {0x09A10012, "ClPresenterHH7", KIRO_W5J(ClPresenterHH7)},
    {0x09A10013, "ClPresenterD64t", KIRO_W5J(ClPresenterD64t)},
    {0x09A10015, "ClPresenterW5qx", KIRO_W5QX(ClPresenterW5qx)},
    {0x09A10019, "ClPresenterW5qx", KIRO_W5QX(ClPresenterW5qx)},
    {0x09A1001D, "ClPresenterW83", KIRO_W83(ClPresenterW83)},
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
    return model && model->make ? model->make(id, parent) : nullptr;
}

ClPresenterMaker& maker()
{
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
    if (!className(id))
        return nullptr;
    return maker()(id, parent);
}

void setMaker(ClPresenterMaker newMaker)
{
    maker() = newMaker ? std::move(newMaker) : ClPresenterMaker(fromTable);
}

}
