// The inspector's end-to-end fixture, shared by its cases for every platform
// and its POSIX ones: images made by the real packager, the inspector run on
// them in the test's own directory, and the full report on the image of
// "abc". Outside an anonymous namespace, so that both files' cases are one
// GoogleTest suite on one fixture.
#pragma once

#include "end_to_end/end_to_end.h"

#include <string>
#include <vector>

class InspectRun : public GlimbrelRun {
protected:
    // An image made by glimbrel itself.
    bytes pack(const bytes& payload, const std::string& address = "0x8000000")
    {
        write_file(dir_ / "payload.bin", payload);
        const auto packed = run({"payload.bin", address});
        EXPECT_EQ(packed.exitStatus, 0u);
        return read_file(image_path());
    }

    run_result inspect(const std::vector<std::string>& args, const run_options& options = {})
    {
        return run_inspector(dir_, args, options);
    }
};

// The report on the image of "abc" at 0x08000000, named `name`.
inline std::string abc_report(const std::string& name)
{
    return "image: " + name + "\n" +
           "magic:         0x52444849 \"IHDR\"\n"
           "loadAddress:   0x08000000\n"
           "fixedOneA:     1\n"
           "payloadSize:   3\n"
           "fixedOneB:     1\n"
           "payloadOffset: 1024\n"
           "reservedA:     0x00000000\n"
           "reservedB:     0x00000000\n"
           "payloadCrc:    0x7D127CFF\n"
           "computed CRC:  0x7D127CFF\n"
           "image length:  1027\n"
           "verdict: valid\n";
}
