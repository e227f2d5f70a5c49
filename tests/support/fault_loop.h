// Fault loops: an operation is run again and again with the 1st, 2nd, 3rd ... of its counted
// calls failing, until a round in which it makes fewer calls than the one that was to fail. Each
// round's outcome is handed to a check, with the plan already disarmed.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <iostream>

#include "tessaline/platform/fault_seam.h"

namespace tsl::test {

namespace faults = tsl::platform::faults;

// Stops a loop that runs away: more rounds than any operation here needs is a fault of its own;
// running out of time (a slow machine) ends the loop early, which is only noted.
struct LoopBounds {
    std::uint64_t rounds = 5000;
    std::chrono::milliseconds time{15000};
};

// Disarms both plans however the scope is left.
class DisarmFaults {
public:
    DisarmFaults() = default;
    DisarmFaults(const DisarmFaults&) = delete;
    DisarmFaults& operator=(const DisarmFaults&) = delete;
    ~DisarmFaults() {
        faults::disarm_file_faults();
        faults::disarm_allocation_faults();
    }
};

// Runs `operation()` under a plan in which round n fails the nth counted call, then
// `check(n, struck, result)`. Returns the number of rounds run.
template <typename Operation, typename Check>
std::uint64_t for_each_file_fault(faults::FilePlan plan, Operation operation, Check check,
                                  LoopBounds bounds = {}) {
    const auto deadline = std::chrono::steady_clock::now() + bounds.time;
    for (std::uint64_t n = 1;; ++n) {
        plan.nth = n;
        bool struck = false;
        const auto result = [&] {
            const DisarmFaults disarm;
            faults::arm_file_faults(plan);
            const auto r = operation();
            struck = faults::file_fault_struck();
            return r;
        }();
        check(n, struck, result);
        if (!struck || ::testing::Test::HasFatalFailure()) {
            return n;
        }
        if (n >= bounds.rounds) {
            ADD_FAILURE() << "still failing calls after " << n << " rounds";
            return n;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            std::cout << "[ note ] fault loop stopped by its time bound after " << n << " rounds\n";
            return n;
        }
    }
}

// The same over allocations of the calling thread, in two passes: the nth allocation failing
// alone, then the nth and every later one (memory that stays short, so that cleaning up must
// not need any). Returns the rounds of the first pass.
template <typename Operation, typename Check>
std::uint64_t for_each_allocation_fault(Operation operation, Check check, LoopBounds bounds = {}) {
    std::uint64_t first_pass = 0;
    for (const bool persists : {false, true}) {
        SCOPED_TRACE(persists ? "every allocation from the nth on fails" : "the nth fails");
        const auto deadline = std::chrono::steady_clock::now() + bounds.time;
        for (std::uint64_t n = 1;; ++n) {
            bool struck = false;
            const auto result = [&] {
                const DisarmFaults disarm;
                faults::arm_allocation_faults(n, persists);
                const auto r = operation();
                faults::disarm_allocation_faults();
                struck = faults::allocation_fault_struck();
                return r;
            }();
            check(n, struck, result);
            if (!struck || ::testing::Test::HasFatalFailure()) {
                first_pass = persists ? first_pass : n;
                break;
            }
            if (n >= bounds.rounds) {
                ADD_FAILURE() << "still failing allocations after " << n << " rounds";
                return first_pass;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                std::cout << "[ note ] allocation loop stopped by its time bound after " << n
                          << " rounds\n";
                first_pass = persists ? first_pass : n;
                break;
            }
        }
    }
    return first_pass;
}

}  // namespace tsl::test
