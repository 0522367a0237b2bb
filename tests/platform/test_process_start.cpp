#include "common/test_env.hpp"
#include "platform/atomic_file.hpp"
#include "platform/process_start.hpp"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>

namespace zv::platform {
namespace {

// A save past the file-size limit fails with EFBIG and is reported like any other failed write,
// instead of SIGXFSZ ending the program. Run in a process of its own, which the limit may end.
TEST(PrepareProcess, AWritePastTheFileSizeLimitFailsInsteadOfEndingTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::TempFolder folder;
    const std::string path = test::to_utf8(folder.path() / "uploader_config.json");
    EXPECT_EXIT(
        {
            prepare_process();
            rlimit limit{};
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = 1024;
            setrlimit(RLIMIT_FSIZE, &limit);
            try {
                write_file_atomically(path, std::string(4096, 'x'));
            } catch (const std::runtime_error& e) {
                std::fprintf(stderr, "%s\n", e.what());
                std::_Exit(0);
            }
            std::_Exit(1);
        },
        testing::ExitedWithCode(0), "Cannot write .*uploader_config.json.*File too large");
}

} // namespace
} // namespace zv::platform
