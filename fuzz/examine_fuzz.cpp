// The inspector (tools/common/examiner.h) on any bytes, in each of its forms, and its text form:
// whatever the input, it describes it without reading outside it.
#include <cstdint>
#include <vector>

#include "tools/common/examiner.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > (1u << 16)) {
        return 0;
    }
    const std::vector<std::uint8_t> bytes(data + 1, data + size);
    const tsl::tools::InputForm forms[] = {
        tsl::tools::InputForm::guess, tsl::tools::InputForm::object_file,
        tsl::tools::InputForm::object_image, tsl::tools::InputForm::record};
    const tsl::tools::Json doc = tsl::tools::inspect_bytes(bytes, forms[data[0] % 4]);
    tsl::tools::inspection_text(doc);
    doc.dump(2);
    return 0;
}
