// Tests of registered window messages: numbers by name, several at once, a remembered list, and
// processes registering at the same time.
#include "tessaline/platform/window_messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/processes.h"
#include "tessaline/platform/last_error.h"
#include "tessaline/platform/posix/registry_store.h"

namespace {

using tsl::test::TempRoot;

// Reading stops at the first thing that is not a number, so damaged output gives a short list,
// which the caller's check of the size catches.
std::vector<UINT> numbers_of(const std::string& output) {
    std::vector<UINT> numbers;
    std::istringstream lines(output);
    for (UINT n = 0; lines >> n;) {
        numbers.push_back(n);
    }
    return numbers;
}

// Names are compared without regard to case, and a new name takes the next number, while a known
// one uses none up.
TEST(WindowMessages, SameNameSameNumberDistinctNamesDistinctNumbers) {
    TempRoot root;
    const UINT first = RegisterWindowMessageA("TSL_One");
    EXPECT_EQ(first, kFirstRegisteredMessage);
    const UINT second = RegisterWindowMessageA("TSL_Two");
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(RegisterWindowMessageA("tsl_ONE"), first);
    EXPECT_EQ(RegisterWindowMessageA("TSL_One"), first);
    // Quotes and SQL in a name are plain characters: it takes the third number, and the next line
    // shows that the earlier rows are still there.
    EXPECT_EQ(RegisterWindowMessageA("TSL_One'); DELETE FROM window_messages; --"), second + 1);
    EXPECT_EQ(RegisterWindowMessageA("TSL_Two"), second);

    // The cast gives both elements one type, without which the type of the braced list could not
    // be deduced.
    for (const char* bad : {static_cast<const char*>(nullptr), ""}) {
        SetLastError(0);
        EXPECT_EQ(RegisterWindowMessageA(bad), 0u);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    // The longest name accepted has 255 characters.
    EXPECT_EQ(RegisterWindowMessageA(std::string(256, 'x').c_str()), 0u);
    EXPECT_NE(RegisterWindowMessageA(std::string(255, 'x').c_str()), 0u);
}

TEST(WindowMessages, SeveralAtOnceAreNumberedInOrderAndFailAsAWhole) {
    TempRoot root;
    ASSERT_EQ(RegisterWindowMessageA("TSL_Known"), kFirstRegisteredMessage);
    // The second name is already known and uses up no number, so the third gets first + 2 rather
    // than first + 3. The fourth is the first in other case and must share its number within the
    // same call.
    const LPCSTR names[] = {"TSL_New1", "tsl_known", "TSL_New2", "TSL_NEW1"};
    UINT numbers[4] = {};
    ASSERT_TRUE(RegisterWindowMessagesA(names, numbers, 4));
    EXPECT_EQ(numbers[0], kFirstRegisteredMessage + 1);
    EXPECT_EQ(numbers[1], kFirstRegisteredMessage);
    EXPECT_EQ(numbers[2], kFirstRegisteredMessage + 2);
    EXPECT_EQ(numbers[3], numbers[0]);
    // All known now: read back alike.
    UINT again[4] = {};
    ASSERT_TRUE(RegisterWindowMessagesA(names, again, 4));
    EXPECT_TRUE(std::equal(numbers, numbers + 4, again));

    // One bad name: nothing registered, every number 0.
    const LPCSTR with_bad[] = {"TSL_New3", ""};
    // Filled with 7 so that the zeros checked below must have been written by the failing call.
    UINT out[2] = {7, 7};
    SetLastError(0);
    EXPECT_FALSE(RegisterWindowMessagesA(with_bad, out, 2));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(out[0], 0u);
    EXPECT_EQ(out[1], 0u);
    // This name stood before the bad one in the failed batch. Getting first + 3, the next free
    // number, shows that the batch neither kept it nor used up a number.
    EXPECT_EQ(RegisterWindowMessageA("TSL_New3"), kFirstRegisteredMessage + 3);
}

// Uses EXPECT because the ASSERT macros return without a value and so cannot stand in a function
// that returns one.
std::uint32_t header_mark() {
    std::uint32_t mark = 0;
    EXPECT_TRUE(
        tsl::platform::regstore::read_header_mark(tsl::platform::regstore::Hive::machine, mark));
    return mark;
}

// A list registered every start is read from the store's header once the store remembers it;
// what it reads must be what the table holds, however the table came to be.
TEST(WindowMessages, ARememberedListGetsTheNumbersOfTheTable) {
    const LPCSTR list[] = {"TSL_Alpha", "TSL_Beta", "TSL_Gamma"};
    struct Case {
        const char* what;
        std::vector<std::string> before;  // registered one by one first
        bool whole_first;                 // the list registered once without being remembered
        UINT first;                       // the list's first number, when consecutive
    } const cases[] = {
        {"fresh store", {}, false, kFirstRegisteredMessage},
        {"another name first", {"TSL_Other"}, false, kFirstRegisteredMessage + 1},
        {"a store from before the mark", {}, true, kFirstRegisteredMessage},
        {"one of the names first", {"tsl_beta"}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempRoot root;
        for (const std::string& name : c.before) {
            ASSERT_NE(RegisterWindowMessageA(name.c_str()), 0u);
        }
        UINT numbers[3] = {};
        if (c.whole_first) {
            ASSERT_TRUE(RegisterWindowMessagesA(list, numbers, 3));
            // The plain batch call leaves no mark, so the remembered call below meets names that
            // are in the table but not yet in the header.
            EXPECT_EQ(header_mark(), 0u);
        }
        // The first round may have to register and mark the list; the later ones find whatever it
        // left. Every round must agree with the numbers of single registration.
        for (int start = 0; start < 3; ++start) {
            ASSERT_TRUE(RegisterRememberedWindowMessagesA(list, numbers, 3));
            for (std::size_t k = 0; k < 3; ++k) {
                EXPECT_EQ(numbers[k], RegisterWindowMessageA(list[k])) << list[k];
                if (c.first != 0) {
                    EXPECT_EQ(numbers[k], c.first + k);
                }
            }
        }
        // The mark is set exactly when the list's numbers are consecutive. With "tsl_beta"
        // registered first, Beta holds the first number, Alpha gets the next and Gamma the one
        // after, so the order is broken and the mark stays 0.
        EXPECT_EQ(header_mark() != 0, c.first != 0);

        // Another list of as many names is not given the remembered one's numbers; when the
        // store remembers none, it may become the remembered one, and the first still reads
        // right.
        const LPCSTR other[] = {"TSL_X", "TSL_Y", "TSL_Z"};
        const std::uint32_t mark = header_mark();
        ASSERT_TRUE(RegisterRememberedWindowMessagesA(other, numbers, 3));
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(numbers[k], RegisterWindowMessageA(other[k])) << other[k];
        }
        if (mark != 0) {
            EXPECT_EQ(header_mark(), mark);
        }
        ASSERT_TRUE(RegisterRememberedWindowMessagesA(list, numbers, 3));
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(numbers[k], RegisterWindowMessageA(list[k])) << list[k];
        }
    }
}

TEST(WindowMessages, ProcessesRegisteringAtOnceAgree) {
    TempRoot root;
    std::vector<std::string> names;
    names.reserve(24);
    for (int i = 0; i < 24; ++i) {
        names.push_back("TSL_Name" + std::to_string(i));
    }
    // Each process registers the same names, starting at a different place.
    constexpr int kProcesses = 4;
    std::vector<tsl::test::Child> children;
    std::vector<std::vector<std::string>> orders;
    for (int p = 0; p < kProcesses; ++p) {
        std::vector<std::string> order;
        for (std::size_t i = 0; i < names.size(); ++i) {
            // Process p starts 5 * p names in, at 0, 5, 10 and 15, and wraps round, so the
            // processes compete to create different names. The order is kept because the output
            // holds bare numbers, matched to names by position.
            order.push_back(names[(i + static_cast<std::size_t>(p) * 5) % names.size()]);
        }
        std::vector<std::string> args{"register"};
        args.insert(args.end(), order.begin(), order.end());
        children.push_back(tsl::test::start_helper("registry_helper", args, root.path()));
        orders.push_back(order);
    }
    std::map<std::string, UINT> agreed;
    // Waiting begins only after all the children have been started; finishing each one in the loop
    // above would run them one after another.
    for (int p = 0; p < kProcesses; ++p) {
        std::string output;
        ASSERT_EQ(tsl::test::finish(children[static_cast<std::size_t>(p)], &output), 0);
        const std::vector<UINT> numbers = numbers_of(output);
        ASSERT_EQ(numbers.size(), names.size());
        for (std::size_t i = 0; i < numbers.size(); ++i) {
            // emplace keeps the number of the first process that reported the name, so a process
            // that was given another number fails the comparison.
            const auto [it, inserted] =
                agreed.emplace(orders[static_cast<std::size_t>(p)][i], numbers[i]);
            EXPECT_EQ(it->second, numbers[i]) << it->first;
        }
    }
    std::set<UINT> distinct;
    for (const auto& [name, number] : agreed) {
        EXPECT_GE(number, kFirstRegisteredMessage);
        EXPECT_LE(number, kLastRegisteredMessage);
        distinct.insert(number);
        EXPECT_EQ(RegisterWindowMessageA(name.c_str()), number);  // and this process agrees
    }
    // Fewer distinct numbers than names would mean that two names share one.
    EXPECT_EQ(distinct.size(), names.size());
}

}  // namespace
