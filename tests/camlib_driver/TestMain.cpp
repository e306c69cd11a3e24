// The library's objects need an application object; the tests run in its thread.
#include <QCoreApplication>

#include <gtest/gtest.h>

// Qt's own locks around connections and queued calls are invisible to the
// thread checker; these reports are about Qt's plumbing, not ours.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:QtPrivate::QSlotObject\n"
           "race:QtPrivate::FunctorCall\n"
           "race:libQt5Core.so\n";
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
