// The marshalled fields of the two scan-object elements as spans, for the cut tests of the
// records that hold lists of them.
#pragma once

#include <vector>

#include "support/cuts.h"
#include "tessaline/records/scan_objects.h"

namespace tsl::test {

inline std::vector<Span<Private::CCODSScanObject_v1>> scan_object_spans(
    Private::CCODSScanObject_v1& full) {
    using E = Private::CCODSScanObject_v1;
    return {envelope<E>(), value<E>([](E & x) -> auto& { return x.ObjectType; }),
            text<E>(
                full, [](E & x) -> auto& { return x.ObjectPath; })};
}

inline std::vector<Span<Private::CCSelectObjectDlg_Object_v1>> scan_object_spans(
    Private::CCSelectObjectDlg_Object_v1& full) {
    using E = Private::CCSelectObjectDlg_Object_v1;
    return {envelope<E>(), value<E>([](E & x) -> auto& { return x.ObjectType; }),
            text<E>(
                full, [](E & x) -> auto& { return x.ObjectPath; }),
            value<E>([](E & x) -> auto& { return x.ObjectParam; })};
}

}  // namespace tsl::test
