// Tests of the installed package: the consumer program's entry point, which runs every check case
// and prints one line per case.
#include <tessaline/tessaline.h>

#include "check.h"

int main() {
    for (const consumer::Case& c : consumer::cases()) {
        const int before = consumer::failures();
        c.run();
        std::printf("%s %s\n", consumer::failures() == before ? "ok  " : "FAIL", c.name);
    }
    return consumer::failures() == 0 ? 0 : 1;
}
