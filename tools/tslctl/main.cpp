// tslctl: the command line of the Tessaline client library (tslctl.h).
#include <iostream>

#include "tools/common/machine.h"
#include "tools/tslctl/tslctl.h"

int main(int argc, char** argv) {
    return tsl::tslctl::run(tsl::tools::utf8_arguments(argc, argv), std::cout, std::cerr,
                            tsl::tools::error_is_terminal());
}
