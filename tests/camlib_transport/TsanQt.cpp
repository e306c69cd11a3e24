// Qt Core is not built for the race checker: the hand-overs inside QThread
// (start, finish, wait) are invisible to it. Only what Qt itself does is left
// out; our own locks and flags are still checked.
extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libQt5Core.so.5\n";
}
