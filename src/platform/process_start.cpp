/*
 * Ignores SIGXFSZ on POSIX, so an oversized write fails with EFBIG.
 */
#include "platform/process_start.hpp"

#ifndef _WIN32
#include <csignal>
#endif

namespace zv::platform {

void prepare_process() {
#ifndef _WIN32
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

} // namespace zv::platform
