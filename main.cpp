// The run cycle: start-up, boot file, code file, post-run wait, prompt and teardown.
#include <cstdio>
#include "py/ovconfig.h"

int tarnwick_main(void) {
    return 0;
}
