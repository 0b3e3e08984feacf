// ScanQueue: the folder ids asked for while a library scan job runs, so that
// the running job picks them up instead of a second job starting.
//
// Copies share one state behind a mutex held only for each short operation;
// safe for concurrent use. The protocol: a request that got a ScanGuard calls
// start_job and starts the job; a request that did not pushes its ids (false
// means no job will take them: try again later); the job takes next_batch
// until it is empty, then calls finish.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace vexlo::index::queue {

class ScanQueue {
public:
    ScanQueue();

    void start_job();
    // Queues the id for the running job (once); false while no job runs.
    bool push(std::int64_t folder_id);
    // Takes every waiting id; an empty answer also marks the job as ending.
    std::vector<std::int64_t> next_batch();
    void finish();

private:
    struct State {
        std::mutex mutex;
        std::vector<std::int64_t> pending;
        bool running = false;
    };
    std::shared_ptr<State> state_;
};

}  // namespace vexlo::index::queue
