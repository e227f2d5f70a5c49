// tslctl: the command line of the Tessaline client library (tslctl.h).
#include <unistd.h>

#include <iostream>

#include "tools/tslctl/tslctl.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return tsl::tslctl::run(args, std::cout, std::cerr, ::isatty(2) == 1);
}
