#pragma once
// The bridge entry points of a plug-in library, for a native-messaging host
// that drives the plug-in without a browser page. The host calls, on the
// thread that becomes the plug-in's main thread:
//
//   FW_ColonyFuncs colony = {sizeof colony};
//   FireWyrm_Init(&hostFuncs, &colony);     // 0 on success
//   colony.receive(text, length);           // any thread: one bridge message
//   colony.pump(timeoutMs);                 // main thread: runs the plug-in's work
//   colony.leave();                         // any thread: the browser side has gone
//   FireWyrm_Finit();                       // main thread: releases everything
//
// The plug-in answers through hostFuncs.send, from the main thread only.
// The messages are those of BridgeMessage.h.

#include <cstddef>
#include <cstdint>

extern "C" {

struct FW_HostFuncs {
    std::uint32_t size; // sizeof(FW_HostFuncs)
    void* context;      // handed back to send
    // One message text to the browser side; 0 when it went out.
    int (*send)(void* context, const char* text, std::size_t length);
    // The page released page function `function`: calls of it that the host
    // still holds unwritten are dropped. May be null. Main thread.
    void (*dropCalls)(void* context, std::uint64_t function);
};

struct FW_ColonyFuncs {
    std::uint32_t size; // set by the host to sizeof(FW_ColonyFuncs)
    // Queues one message for the main thread; 0, or nonzero after Finit.
    // Off the main thread it first waits while earlier messages wait for
    // the main thread (a few, or a few MiB), so a flood stays in the
    // caller's input; Finit ends that wait.
    int (*receive)(const char* text, std::size_t length);
    // Waits up to timeoutMs for work and runs it; the number of tasks run,
    // or -1 after Finit.
    int (*pump)(std::uint32_t timeoutMs);
    // Any thread: the browser side has gone (its input ended, or the host's
    // output failed) and Finit follows soon. receive takes nothing more; a
    // plug-in start-up in progress on the main thread gives up rather than
    // hold the end up; what was received is still handled.
    void (*leave)();
};

// Results of FireWyrm_Init.
enum { FW_OK = 0, FW_BAD_TABLE = 1, FW_ALREADY_INITIALIZED = 2, FW_INIT_FAILED = 3 };

typedef int (*FireWyrm_InitFn)(const FW_HostFuncs* host, FW_ColonyFuncs* colony);
typedef int (*FireWyrm_FinitFn)();
}
