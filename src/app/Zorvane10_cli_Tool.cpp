#include "app/main_window.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>

int main(int argc, char** argv) {
    const int status = zv::app::run_application(argc, argv);
    std::cout.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    // Running workers and their children are neither waited for nor torn down.
    std::_Exit(status);
}
