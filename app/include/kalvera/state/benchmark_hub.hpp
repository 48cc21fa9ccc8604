#pragma once

// The single-run coordinator of the disk benchmark. It starts idle; the
// benchmark commands fill in the run they claim.

#include <mutex>

namespace kalvera::benchmark {

class BenchmarkHub {
public:
    BenchmarkHub() = default;
    BenchmarkHub(const BenchmarkHub&) = delete;
    BenchmarkHub& operator=(const BenchmarkHub&) = delete;

    [[nodiscard]] bool running() const {
        std::lock_guard lock(mutex_);
        return running_;
    }

private:
    mutable std::mutex mutex_;
    bool running_ = false;
};

}  // namespace kalvera::benchmark
