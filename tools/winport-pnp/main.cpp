// winport-pnp: one pass of the Plug and Play manager over the machine that
// WINPORT_MACHINE names. It has no window of its own; a "Files Needed"
// question it raises is a top-level window of the machine.
#include <cstdio>
#include <cstring>
#include <string>

#include "winport/machine.h"
#include "winport/pnp.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--help") || !strcmp(argv[i], "-h")) {
            puts("usage: winport-pnp\n\nRe-enumerates the device tree of the machine that "
                 "WINPORT_MACHINE names:\nnodes for present devices, then a driver for each "
                 "node without one.");
            return 0;
        }
        fprintf(stderr, "winport-pnp: unknown argument '%s'\n", argv[i]);
        return 2;
    }
    const winport::Machine& machine = winport::Machine::Current();
    winport::pnp::EnumerationResult r;
    if (!winport::pnp::ReenumerateUnlessQueued(r)) {
        printf("a pass is already queued on %s\n", machine.Dir().c_str());
        return 0;
    }
    auto list = [](const char* what, const std::vector<std::string>& ids) {
        for (const std::string& id : ids) printf("%s %s\n", what, id.c_str());
    };
    printf("re-enumerated %s\n", machine.Dir().c_str());
    list("new node", r.nodesMade);
    list("installed", r.installed);
    list("wizard", r.wizard);
    list("no driver", r.noDriver);
    return 0;
}
