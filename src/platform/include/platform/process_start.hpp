#pragma once

// What the program sets up for its own process before it does anything else.

namespace zv::platform {

// Ignores SIGXFSZ, so that a write past the file-size limit fails with EFBIG and is reported like
// any other failed write instead of ending the program. Windows has no such signal.
void prepare_process();

} // namespace zv::platform
