#include <cstdio>

#include "util/error.h"

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    std::puts("vellamor " VELLAMOR_VERSION);
    return 0;
}
