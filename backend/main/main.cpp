#include <unistd.h>

#include <cstdio>

#include "main/startup.h"

int main(int argc, char** argv) {
    int status = tarnwick::runProgram(argc, argv);
    // Jobs and the background task may still be running: end without tearing
    // down objects they use.
    std::fflush(nullptr);
    ::_exit(status);
}
