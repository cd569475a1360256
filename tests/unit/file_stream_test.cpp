/*
 * Checks that measuring a regular file gives its size in bytes and moves the position from the end
 * of the written data back to the start.
 */
#include "io/file_stream.h"

#include "shared/temporary_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

TEST(FileStreamSize, MeasuresARegularFileAndRewindsIt)
{
    std::FILE* file = temporary_file();
    ASSERT_NE(file, nullptr);
    const std::string content(5000, 'x');
    ASSERT_EQ(std::fwrite(content.data(), content.size(), 1, file), 1u);
    ASSERT_EQ(std::fflush(file), 0);
    EXPECT_EQ(file_stream_size(file), 5000);
    EXPECT_EQ(std::ftell(file), 0L);
    std::fclose(file);
}

} // namespace
