#pragma once

#include <stdint.h>

// Between stellsvc and its stand-alone window library. The service loads the library from its own
// folder only for "/STANDALONE", so that the service itself never loads Qt; the two meet through
// these C types alone.
#ifdef __cplusplus
extern "C" {
#endif

// Shows one step text, named by its message id, in the window. Called on the service body's
// thread.
typedef void (*StwkShowStepText)(void* window, uint32_t message_id);

// The service as the window drives it; `context` is handed back to both functions.
typedef struct StwkStandaloneService {
    void* context;
    // Runs the service body until it has stopped, its step texts going to show_step_text
    // meanwhile; the body's exit status (0 after a normal stop).
    int32_t (*run_service)(void* context, StwkShowStepText show_step_text, void* window);
    // Asks the body to stop, also before it has started. Any thread.
    void (*request_stop)(void* context);
} StwkStandaloneService;

// The library's one export: shows the window and runs the body beside it on a thread of its own;
// returns once the window has closed, with the body's exit status, or 1 when no window could be
// shown (the body then never ran).
typedef int32_t (*StwkStartStandalone)(const StwkStandaloneService* service);
int32_t StartStandalone(const StwkStandaloneService* service);

#define STWK_START_STANDALONE "StartStandalone"
#define STWK_STANDALONE_LIBRARY "libstellsvc_standalone.so"

#ifdef __cplusplus
}
#endif
