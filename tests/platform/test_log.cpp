#include "platform/log.hpp"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zv::platform {
namespace {

TEST(LogLine, LinesFromManyThreadsStayWhole) {
    constexpr int THREADS = 8;
    constexpr int LINES = 200;
    testing::internal::CaptureStdout();
    std::vector<std::thread> writers;
    for (int t = 0; t < THREADS; ++t) {
        writers.emplace_back([t] {
            const std::string line = "[DEBUG] writer " + std::to_string(t) + " " + std::string(300, 'a' + t);
            for (int i = 0; i < LINES; ++i) {
                log_line(line);
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    std::istringstream output(testing::internal::GetCapturedStdout());
    std::vector<int> counts(THREADS, 0);
    std::string line;
    while (std::getline(output, line)) {
        const int t = line.size() > 15 ? line[15] - '0' : -1;
        ASSERT_TRUE(t >= 0 && t < THREADS) << line;
        EXPECT_EQ(line, "[DEBUG] writer " + std::to_string(t) + " " + std::string(300, 'a' + t));
        ++counts[t];
    }
    for (int t = 0; t < THREADS; ++t) {
        EXPECT_EQ(counts[t], LINES);
    }
}

TEST(LogError, WritesOneLineToStandardError) {
    testing::internal::CaptureStderr();
    log_error("[EXCEPTION] boom");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[EXCEPTION] boom\n");
}

} // namespace
} // namespace zv::platform
