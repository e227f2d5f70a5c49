// A process that loads the client library and exits: what every process of the product pays
// before its own code runs. It exits with 1 when the messages were not registered.
#include "tessaline/notify/messages.h"

int main() {
    return MSG_CUSTOM_COMMAND != 0 && MSG_QUARANTINE_OVERFLOW != 0 ? 0 : 1;
}
