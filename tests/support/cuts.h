// Loading a record from its own bytes cut short at every length. The record is described as the
// spans of its marshalled fields, in order; for each cut the expected record is the record as it
// was before the load, with every field that lies wholly before the cut taken from the full
// record, every string cut or missing emptied, every container cut or missing holding the
// elements wholly before the cut (a record list also the element the cut falls in, as far as it
// goes), and every other field kept. Loaded and expected records are
// compared by their stored version and their marshalled bytes (all marshalled fields).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/encoder.h"

namespace tsl::test {

template <typename R>
struct Span {
    std::size_t bytes;
    // expected: the record being predicted; full: the record the bytes came from; present: how
    // many of this span's bytes lie before the cut.
    std::function<void(R& expected, R& full, std::size_t present)> take;
};

// The envelope of the record itself: after any load its stored version is its own version.
template <typename R>
Span<R> envelope() {
    return {8, [](R& e, R&, std::size_t) { e.m_dwStoredVersion = e.GetVersion(); }};
}

// Bytes that change nothing when cut, such as the envelope of a nested record.
template <typename R>
Span<R> skip(std::size_t bytes) {
    return {bytes, [](R&, R&, std::size_t) {}};
}

// A byte, half-word or word field, given as a function from a record to the field.
template <typename R, typename Get>
Span<R> value(Get get) {
    R probe;
    const std::size_t size = sizeof(get(probe));
    return {size, [get](R& e, R& f, std::size_t present) {
                if (present == sizeof(get(e))) {
                    get(e) = get(f);
                }
            }};
}

// A narrow or wide string.
template <typename R, typename Get>
Span<R> text(R& full, Get get) {
    const std::size_t size = 4 + get(full).size() * sizeof(get(full)[0]);
    return {size, [get, size](R& e, R& f, std::size_t present) {
                if (present == size) {
                    get(e) = get(f);
                } else {
                    get(e).clear();
                }
            }};
}

// A vector or list whose elements take the given numbers of bytes: those wholly before the cut
// are kept, through keep(expected container, full element); the one the cut falls in goes to
// keep_partial(expected container, full element, bytes of it before the cut).
template <typename R, typename Get, typename Keep, typename KeepPartial>
Span<R> container(Get get, const std::vector<std::size_t>& sizes, Keep keep,
                  KeepPartial keep_partial) {
    std::size_t size = 4;
    for (std::size_t s : sizes) {
        size += s;
    }
    return {size, [get, sizes, keep, keep_partial](R& e, R& f, std::size_t present) {
                get(e).clear();
                std::size_t used = 4;
                auto element = get(f).begin();
                for (std::size_t s : sizes) {
                    if (used + s > present) {
                        if (present > used) {
                            keep_partial(get(e), *element, present - used);
                        }
                        break;
                    }
                    keep(get(e), *element);
                    used += s;
                    ++element;
                }
            }};
}

// Containers of plain values drop the element the data ran out in.
constexpr auto kDropPartial = [](auto&, auto&, std::size_t) {};

template <typename R, typename Get, typename Keep>
Span<R> container(Get get, std::vector<std::size_t> sizes, Keep keep) {
    return container<R>(get, std::move(sizes), keep, kDropPartial);
}

template <typename R, typename Get>
Span<R> wide_list(R& full, Get get) {
    std::vector<std::size_t> sizes;
    for (const std::u16string& s : get(full)) {
        sizes.push_back(4 + 2 * s.size());
    }
    return container<R>(get, sizes, [](auto& into, const auto& s) { into.push_back(s); });
}

template <typename R, typename Get>
Span<R> byte_list(R& full, Get get) {
    return container<R>(get, std::vector<std::size_t>(get(full).size(), 1),
                        [](auto& into, const auto& b) { into.push_back(b); });
}

// A list of records, each element as a copy of it (fresh CBase part, stored version 0). The
// element the data runs out in is kept too: a default-made element with the part of it before
// the cut taken by its own spans, which spans_of(full element) gives.
template <typename R, typename Get, typename SpansOf>
Span<R> record_list(R& full, Get get, SpansOf spans_of) {
    std::vector<std::size_t> sizes;
    for (auto& element : get(full)) {
        sizes.push_back(marshal(element).size());
    }
    return container<R>(
        get, sizes, [](auto& into, const auto& element) { into.emplace_back(element); },
        [spans_of](auto& into, auto& element, std::size_t present) {
            using Element = std::decay_t<decltype(element)>;
            Element partial;
            std::size_t start = 0;
            for (const Span<Element>& s : spans_of(element)) {
                s.take(partial, element, present <= start ? 0 : std::min(present - start, s.bytes));
                start += s.bytes;
            }
            into.emplace_back(partial);
        });
}

template <typename R>
void expect_cuts_load(R full, const R& before, const std::vector<Span<R>>& spans) {
    const Bytes bytes = marshal(full);
    std::size_t total = 0;
    for (const Span<R>& s : spans) {
        total += s.bytes;
    }
    ASSERT_EQ(total, bytes.size()) << "the spans do not cover the marshalled bytes";
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        R loaded = before;
        EXPECT_EQ(unmarshal(loaded, prefix(bytes, cut)), 0u);
        R expected = before;
        std::size_t start = 0;
        for (const Span<R>& s : spans) {
            const std::size_t present = cut <= start ? 0 : std::min(cut - start, s.bytes);
            s.take(expected, full, present);
            start += s.bytes;
        }
        EXPECT_EQ(loaded.m_dwStoredVersion, expected.m_dwStoredVersion);
        EXPECT_EQ(marshal(loaded), marshal(expected));
    }
}

}  // namespace tsl::test
