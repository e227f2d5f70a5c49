// A plain C++ process: it calls into the C++ runtime, so that it loads libstdc++ (and what that
// needs) as every program of the product does, and nothing more. The fair baseline for what
// loading the client library adds.
#include <string>

int main(int argc, char** argv) {
    const std::string name(argc > 0 ? argv[0] : "");
    return name.empty() ? 1 : 0;
}
