#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class THttpRuntime;

// Tells whether every I/O thread's event loop still runs its handlers, without waiting for any:
// each Check posts a numbered stamp to every loop and answers whether each loop has run the stamp
// of the call before. A loop held up by a handler that does not return (a blocking call where none
// belongs, a lock never released) misses its stamp, and Check answers false until it runs again.
class THttpLoopWatch {
public:
    // Posts the first stamps, which the first Check looks for.
    explicit THttpLoopWatch(THttpRuntime& runtime);

    // True when every loop ran the previous stamp; posts the next one either way.
    bool Check();

private:
    void Post();

    THttpRuntime& FRuntime;
    // Shared with the posted handlers, which may run after the watch is gone.
    std::shared_ptr<std::vector<std::atomic<uint64_t>>> FAnswered;
    uint64_t FStamp = 0;
};
