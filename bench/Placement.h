#pragma once

// Where a benchmark's processes run: a round trip's cost depends mostly on the placement (a wake-up
// on the same CPU is a context switch, one on another CPU may have to wake that CPU first), so a
// measurement and its floor get the same one.

#include <sched.h>

#include <vector>

namespace ulmora::bench {

enum class Layout { SeparateCpus, OneCpu };

// Pins the calling thread for the peers it starts (they inherit the mask), then for itself;
// restores the thread's mask at the end. Without two usable CPUs everything shares one.
class Placement
{
public:
    explicit Placement(Layout layout)
    {
        CPU_ZERO(&original_);
        if (sched_getaffinity(0, sizeof original_, &original_) != 0) return;
        std::vector<int> cpus;
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &original_)) cpus.push_back(c);
        if (cpus.empty()) return;
        valid_ = true;
        driver_ = cpus.back();
        peer_ = layout == Layout::SeparateCpus && cpus.size() > 1 ? cpus[cpus.size() - 2] : driver_;
        pin(peer_);
    }
    ~Placement()
    {
        if (valid_) sched_setaffinity(0, sizeof original_, &original_);
    }
    Placement(const Placement&) = delete;
    Placement& operator=(const Placement&) = delete;
    // After the peers have started.
    void DriveFromHere() const
    {
        if (valid_) pin(driver_);
    }

private:
    static void pin(int cpu)
    {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        sched_setaffinity(0, sizeof set, &set);
    }
    cpu_set_t original_;
    bool valid_ = false;
    int driver_ = 0;
    int peer_ = 0;
};

} // namespace ulmora::bench
