// SPDX-License-Identifier: MIT
// The entry of kwpeek: the run itself lives in the driver.
#include "kwpeek.h"

int main(int argc, char** argv) {
    run_kwpeek(argc, argv);
}
